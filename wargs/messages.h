// The messages and exit status of the argument expansion, in one place. Every failure of the
// expansion ends the program before the tool's main function runs.
#pragma once

#include <cstdio>
#include <cstdlib>

inline constexpr int wargvExitError = 1;

inline constexpr const char* wargvNoMemory = "wargs: not sufficient memory.\n";
inline constexpr const char* wargvNoMoreElement =
    "wargvSArrayIterator::current() no more element.\n";
inline constexpr const char* wargvIllegalPattern = "Illegal regular expression in %s\n";
// perror prefixes; the second carries its own newline.
inline constexpr const char* wargvArrayPrefix = "wargvSArray";
inline constexpr const char* wargvAddPrefix = "wargvSArray:add\n";

// Writes a fixed message to the standard error stream and ends the program with status 1.
[[noreturn]] inline void wargvFail(const char* message) {
    std::fputs(message, stderr);
    std::exit(wargvExitError);
}

// Reports the current error number under a prefix and ends the program with status 1.
[[noreturn]] inline void wargvFailErrno(const char* prefix) {
    std::perror(prefix);
    std::exit(wargvExitError);
}
