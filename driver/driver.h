// The joining tool's driver: the command line, its options and messages, and the steps that
// check each file and append each source's page data to the destination.
//
// Exit statuses: exit_done (0) after the walk, the usage text or the revision line; exit_error
// (1) when a file cannot be opened, read or written, is not fax data, or differs from the
// destination in paper size or resolution; exit_key (2) when a key stops a copy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace driver {

inline constexpr int exit_done = 0;
inline constexpr int exit_error = 1;
inline constexpr int exit_key = 2;

inline constexpr std::uint8_t not_recorded = 0xFF;

// The driver's state, in one place; see driver.cpp for the initial values.
struct State {
    // Settings and counters of the command line.
    std::uint8_t verbose;
    std::uint8_t dest_resolution;
    unsigned file_count;
    std::string file_name;  // the current file argument after the default extension
    // The destination and the source being appended.
    std::FILE* dest_stream;
    std::FILE* src_stream;
    std::string dest_name;
    std::uint8_t dest_is_new;
    std::uint8_t dest_paper;
    std::uint8_t src_resolution;
    std::uint8_t src_paper;
    // The destination's length after its header and the whole sources appended so far: what a
    // copy that is stopped or fails is cut back to.
    long long dest_length;
};

State& state();

// The command line.
[[noreturn]] void usage();
void process_option(const char* argument);
void process_file(const char* argument);
void add_default_extension(std::string& target, const char* name, const char* extension);
[[noreturn]] void run(int argc, char** argv);

// Messages: a fixed text, or a formatted one (of any length), to standard error unchanged.
void put_error(const char* text);
[[gnu::format(printf, 1, 2)]] void print_error(const char* format, ...);
[[noreturn]] void fail(int status);

// The files.
std::FILE* open_file(const std::string& name, const char* mode);
bool file_exists(const std::string& name);
std::FILE* open_fax_file(const std::string& name);
std::FILE* open_destination(const std::string& name);
void check_match();
void append_data(std::FILE* dest, std::FILE* src);
int key_pressed();
void close_all_at_exit();
// Closes the destination at the end of a run and reports a failure to do so.
void close_destination();

}  // namespace driver
