// The start-up rewrite of the argument vector: wargvStartup expands every argument (argv[0]
// included) and replaces the runtime's argument count and vector, which the tool's main
// function then receives, by the expanded ones. It is registered in the start-up table at
// priority 66 by this unit's own static initialiser, so a tool gets it by linking the unit
// (the wargs_startup object library).
#pragma once

inline constexpr int wargvStartupPriority = 66;  // 0x42: after the runtime's own routines

// Runs once before the tool's main function. Every failure prints one message and ends the
// program with status 1, leaving the vector as it was.
void wargvStartup();
