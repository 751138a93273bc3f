// Every message plyfax writes and its exit statuses: the one form "plyfax: FILE: text", usage
// errors with a pointer to the help, and the account of the damage a converting command met.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plyfax/pages/pages.h"

namespace plyfax {

inline constexpr int exit_ok = 0;
// A file that cannot be read or written, input that is not what the command takes, or (info)
// a file with bad lines or an unfinished page.
inline constexpr int exit_failure = 1;
// A command line that cannot be run: the same status, named for what it means.
inline constexpr int exit_usage = 1;

// "plyfax: FILE: text" on standard error.
void complain(const std::string& file, const std::string& text);

// Tells `text` and where the help is ('plyfax --help', or 'plyfax COMMAND --help' when
// `command` is not empty); returns exit_usage.
int usage_error(const std::string& text, const std::string& command = "");

// The names a message gives "-": "standard input" or "standard output".
std::string input_name(const std::string& name);
std::string output_name(const std::string& name);

// Flushes what went to standard output; a failure is told and gives exit_failure.
int finish_stdout();

// "1 page", "3 pages".
std::string plural(long n, const char* one, const char* many);

// "2 bad lines (bad EOL 1, cut off 1), the first at byte offset 300": offsets count from the
// first byte of the file.
std::string describe_bad(const BadLineCount& bad);

// The damage a converting command met, told on standard error under the input's name; the
// output still has every line.
void report_damage(const std::string& file, const std::vector<PageSummary>& pages);

// Runs a command's work and gives its status. A failure of the output (OutputError) is told
// under `output`, any other ToolError under `input`; either gives exit_failure.
int report_failures(const std::string& input, const std::string& output,
                    const std::function<int()>& work);

}  // namespace plyfax
