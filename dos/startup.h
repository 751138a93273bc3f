// Program start-up as the tools expect it: a table of start-up routines run in ascending
// priority before the tool's main function, and the runtime's global copy of the arguments.
#pragma once

namespace dos {

using StartupRoutine = void (*)();

// Adds a routine to the start-up table. Meant for static initialisers; the table is built
// before the program's real main runs. Returns true so that it can initialise a flag.
bool register_startup(int priority, StartupRoutine routine);

// The runtime's copy of the argument count and vector. The real main fills both from the
// process arguments before any start-up routine runs; a routine may replace them, and the
// tool's main function is then called with whatever they hold.
extern int runtime_argc;
extern char** runtime_argv;

// Runs the start-up table in ascending priority (equal priorities in registration order).
// Called by the real main; exposed for tests.
void run_startup_routines();

}  // namespace dos

// The tool's main function. It never returns normally: it ends the program through exit.
int tool_main(int argc, char** argv);
