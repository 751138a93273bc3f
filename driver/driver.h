// The joining tool's driver: the command line, its options and messages, and the steps that
// check each file and append each source's page data to the destination.
//
// Exit statuses: exit_done (0) after the walk, the usage text or the revision line; exit_error
// (1) when a file cannot be opened, read or written, is not fax data, or differs from the
// destination in paper size or resolution; exit_key (2) when a key stops a copy.
#pragma once

namespace driver {

inline constexpr int exit_done = 0;
inline constexpr int exit_error = 1;
inline constexpr int exit_key = 2;

// Walks the arguments (already expanded at start-up) and ends the program with its status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace driver
