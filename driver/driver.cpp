// The command line: options where they stand, the destination and the sources in order, the
// usage and revision texts, progress output and the message routines.
#include "driver/driver.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/join.h"
#include "driver/messages.h"
#include "faxdata/fax_header.h"

namespace driver {

namespace {

// The settings and counters of the command line.
struct CommandLine {
    std::uint8_t verbose = 1;
    unsigned file_count = 0;
    std::string file_name;  // the current file argument after the default extension
};

CommandLine command_line;

// Nine lines; puts adds one more newline, so the output ends with an empty line.
const char* const usage_text =
    "plyjoin - FAX data cat tool.\n"
    "Appends the page data of fax data files to a destination file.\n"
    "Linux port by the plyjoin developers.\n"
    "\n"
    "usage: plyjoin [options] dastfile srcfile(s)...\n"
    "options are:\n"
    "   -v       = no verbose\n"
    "   -#       = revision printout\n"
    "   -[?|h]   = this message\n";

const char* const revision_text = "$Header: RCS/plyjoin 1.3 93/12/10 03:36:49 plyjoin Exp $";

// The reason of the first write to standard output that failed; 0 while none has.
int stdout_error = 0;

void note_stdout(bool failed) {
    if (failed && stdout_error == 0) {
        stdout_error = errno != 0 ? errno : EIO;
    }
}

// Ends a run whose output went to standard output: output that could not be written is a
// failure like any other write, and is named as one.
[[noreturn]] void finish(int status) {
    note_stdout(std::fflush(stdout) != 0);
    if (std::ferror(stdout) && stdout_error == 0) {
        stdout_error = EIO;
    }
    if (stdout_error != 0) {
        print_error(messages::cant_transfer, messages::standard_output, "write",
                    std::strerror(stdout_error));
        std::exit(exit_error);
    }
    std::exit(status);
}

}  // namespace

void put_error(const char* text) {
    // Progress printed so far comes first when both streams go to one place (2>&1 | iconv).
    note_stdout(std::fflush(stdout) != 0);
    std::fputs(text, stderr);
}

void print_error(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        put_error(buffer.data());
    }
    va_end(again);
}

void fail(int status) {
    std::exit(status);
}

namespace {

[[noreturn]] void usage() {
    note_stdout(std::puts(usage_text) < 0);
    finish(exit_done);
}

void add_default_extension(std::string& target, const char* name, const char* extension) {
    target = name;
    if (std::strchr(name, '.') == nullptr) {
        target += extension;
    }
}

void process_option(const char* argument) {
    const char c = argument[1];
    if (c == '\0') {
        return;
    }
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case '#':
            note_stdout(std::fputs(revision_text, stdout) < 0);
            finish(exit_done);
        case '?':
        case 'h':
            usage();
        case 'f':
            set_dest_resolution(resolution_fine);
            break;
        case 'n':
            set_dest_resolution(resolution_normal);
            break;
        case 'v':
            command_line.verbose = 0;
            break;
        default:
            print_error(messages::unknown_option, c);
            break;
    }
}

void process_file(const char* argument) {
    CommandLine& s = command_line;
    add_default_extension(s.file_name, argument, ".fax");
    if (!have_destination()) {
        open_destination(s.file_name);
    } else {
        append_source(s.file_name);
    }
    if (s.verbose) {
        note_stdout(std::printf("%s\n", s.file_name.c_str()) < 0);
    }
    ++s.file_count;
}

}  // namespace

void run(int argc, char** argv) {
    // Past a file size limit a write should fail with a message, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 1) {
        usage();
    }
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (argv[i][0] == '-' || argv[i][0] == '/') {
            process_option(argv[i]);
        } else {
            process_file(argv[i]);
        }
    }
    close_destination();
    if (command_line.verbose) {
        note_stdout(std::printf("\n%u files done.\n", command_line.file_count) < 0);
    }
    finish(exit_done);
}

}  // namespace driver
