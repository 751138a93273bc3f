// Inside the driver: what the command line (driver.cpp) and the file steps (append.cpp) offer
// each other. Nothing outside driver/ includes this.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

inline constexpr std::uint8_t not_recorded = 0xFF;

// Messages: a fixed text, or a formatted one (of any length), to standard error unchanged.
// Progress already written to standard output goes first.
void put_error(const char* text);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);
[[noreturn]] void fail(int status);

// The resolution that the sources must have, as the options -f and -n set it.
void set_dest_resolution(std::uint8_t resolution);

// True once the first file argument has been handled.
bool have_destination();

// Checks an existing destination's header, or creates a new one, and opens it for appending
// until the end of the run.
void open_destination(const std::string& name);

// Checks a source's header against the destination's and appends its page data.
void append_source(const std::string& name);

// Closes the destination at the end of a run and reports a failure to do so.
void close_destination();

}  // namespace driver
