// plyfax's command line: its commands (commands.h), --help and --version.
#pragma once

namespace plyfax {

// Runs the command line; returns the exit status (messages.h).
int run(int argc, char** argv);

}  // namespace plyfax
