// Every message plyfax writes and its exit statuses: the one form "plyfax: FILE: text", usage
// errors with a pointer to the help, and the account of the damage a converting command met.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

// The statuses tell findings from trouble, as cmp, diff and grep do; a run over several inputs
// gives the worst (the highest) of theirs.
// The command did its job and every input was clean.
inline constexpr int exit_ok = 0;
// The command did its job, but an input has damage (bad lines, an unfinished page) or, for
// info, is not fax data.
inline constexpr int exit_damage = 1;
// The command could not do its job: a file that cannot be read or written, an input that is not
// fax data for a command that converts it, an output refused.
inline constexpr int exit_failure = 2;
// A command line that cannot be run: the same status, named for what it means.
inline constexpr int exit_usage = 2;

// The worse of two statuses.
inline int worst(int a, int b) {
    return a > b ? a : b;
}

// "plyfax: FILE: text" on standard error.
void complain(const std::string& file, const std::string& text);

// A warning about damage in an input: complain(), unless --quiet asked for silence.
void warn(const std::string& file, const std::string& text);
void set_quiet(bool quiet);
bool quiet();

// While one lives, the messages of its thread (complain, warn, usage_error) are kept in `into`
// instead of going to standard error: work done on a pool keeps its messages so, and they are
// told with tell_kept in the order of the work, not in the order it happened to end.
class KeptMessages {
  public:
    explicit KeptMessages(std::string& into);
    ~KeptMessages();
    KeptMessages(const KeptMessages&) = delete;
    KeptMessages& operator=(const KeptMessages&) = delete;

  private:
    std::string* outer_;
};
void tell_kept(const std::string& messages);

// A line that shows how far a run is, drawn on standard error (a terminal) and replaced by the
// next one; any message erases it first. An empty text erases it.
void show_status_line(const std::string& text);

// Tells `text` and where the help is ('plyfax --help', or 'plyfax COMMAND --help' when
// `command` is not empty); returns exit_usage.
int usage_error(const std::string& text, const std::string& command = "");

// Flushes what went to standard output and checks that nothing written there failed; a failure
// is told and gives exit_failure.
int finish_stdout();

// "1 page", "3 pages".
std::string plural(long n, const char* one, const char* many);

// "2 bad lines (bad EOL 1, cut off 1), the first at byte offset 300": offsets count from the
// first byte of the file.
std::string describe_bad(const BadLineCount& bad);

// Whether pages have damage: bad lines, or a last page that is unfinished.
bool has_damage(const std::vector<PageSummary>& pages);

// The damage a converting command met, warned of under the input's name; the output still has
// every line. Returns exit_damage when there was any, else exit_ok.
int report_damage(const std::string& file, const std::vector<PageSummary>& pages);

// Tells a failure, in the one place every failure is told: under the file the error names,
// else under `output` for an OutputError and under `input` for any other. Returns exit_failure.
int report_failure(const ToolError& e, const std::string& input, const std::string& output);

// Runs a command's work and gives its status; a ToolError it throws is told by report_failure.
int report_failures(const std::string& input, const std::string& output,
                    const std::function<int()>& work);

}  // namespace plyfax
