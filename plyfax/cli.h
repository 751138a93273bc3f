// plyfax's command line: the commands info, topbm, frompbm and totiff, --help and --version.
#pragma once

namespace plyfax {

inline constexpr int exit_ok = 0;
// Bad usage, a file that cannot be read or written, input that is not what the command takes,
// or (info) a file with bad lines or an unfinished page.
inline constexpr int exit_failure = 1;

// Runs the command line; returns the exit status.
int run(int argc, char** argv);

}  // namespace plyfax
