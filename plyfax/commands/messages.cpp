// plyfax's messages: they all leave from here, so that they keep one form.
#include "plyfax/commands/messages.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace plyfax {

namespace {

// Routes messages to standard error or to a string held for the current thread, and turns page
// damage and ToolErrors into messages and exit statuses. Text bound for standard error passes
// through tell_kept, which takes stderr_mutex and erases a drawn status line first, so the two
// never share a line.
std::mutex stderr_mutex;
bool quiet_flag = false;
bool status_line_shown = false;

// Null sends this thread's messages straight to standard error. Otherwise it points to the string
// given to the innermost KeptMessages, which must outlive that object.
thread_local std::string* kept_messages = nullptr;

// Writes a message, or keeps it for its thread's KeptMessages.
void write_message(const std::string& text) {
    if (kept_messages != nullptr) {
        *kept_messages += text;
        return;
    }
    tell_kept(text);
}

// Erases the status line; under stderr_mutex.
void erase_status_line() {
    if (status_line_shown) {
        // The carriage return goes back to column one and the escape sequence clears from there to
        // the end of the line.
        std::fputs("\r\033[K", stderr);
        status_line_shown = false;
    }
}

}  // namespace

// The earlier target is saved before it is replaced, so KeptMessages objects can nest. They must
// end in reverse order, on the thread that made them.
KeptMessages::KeptMessages(std::string& into) : outer_(kept_messages) {
    kept_messages = &into;
}

KeptMessages::~KeptMessages() {
    kept_messages = outer_;
}

void tell_kept(const std::string& messages) {
    if (messages.empty()) {
        return;
    }
    // erase_status_line relies on this lock and must not take it itself: std::mutex is not
    // recursive.
    const std::lock_guard lock(stderr_mutex);
    erase_status_line();
    std::fputs(messages.c_str(), stderr);
}

void complain(const std::string& file, const std::string& text) {
    write_message("plyfax: " + file + ": " + text + "\n");
}

void warn(const std::string& file, const std::string& text) {
    if (!quiet_flag) {
        complain(file, text);
    }
}

void set_quiet(bool quiet) {
    quiet_flag = quiet;
}

bool quiet() {
    return quiet_flag;
}

void show_status_line(const std::string& text) {
    const std::lock_guard lock(stderr_mutex);
    erase_status_line();
    if (!text.empty()) {
        std::fputs(text.c_str(), stderr);
        status_line_shown = true;
    }
    std::fflush(stderr);
}

int usage_error(const std::string& text, const std::string& command) {
    const std::string help = command.empty() ? "plyfax --help" : "plyfax " + command + " --help";
    write_message("plyfax: " + text + "\nTry '" + help + "' for more information.\n");
    return exit_usage;
}

int finish_stdout() {
    // A write that failed earlier leaves the stream's error flag even when the last flush has
    // nothing left to fail on; errno then no longer tells why, and the message says less.
    const bool failed_before = std::ferror(stdout) != 0;
    // Cleared so that a nonzero value after the flush comes from the flush and not from some older
    // call.
    errno = 0;
    if (std::fflush(stdout) != 0 || failed_before) {
        const int error = errno;
        complain("standard output",
                 error != 0 ? "write error: " + system_message(error) : std::string("write error"));
        return exit_failure;
    }
    return exit_ok;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string describe_bad(const BadLineCount& bad) {
    std::string text = plural(bad.total, "bad line", "bad lines") + " (";
    bool first = true;
    for (int k = 0; k < bad_line_kinds; ++k) {
        if (bad.by_kind[k] != 0) {
            text += (first ? "" : ", ") + std::string(bad_line_names[k]) + " " +
                    std::to_string(bad.by_kind[k]);
            first = false;
        }
    }
    return text + "), the first at byte offset " + std::to_string(bad.first_offset);
}

bool has_damage(const std::vector<PageSummary>& pages) {
    for (const PageSummary& p : pages) {
        if (p.bad.total != 0) {
            return true;
        }
    }
    // Only the last page is tested for being unfinished, and an empty list counts as undamaged.
    return !pages.empty() && !pages.back().finished;
}

int report_damage(const std::string& file, const std::vector<PageSummary>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].bad.total != 0) {
            warn(file, "page " + std::to_string(i + 1) + ": " + describe_bad(pages[i].bad) +
                           "; each kept as far as it decoded");
        }
    }
    if (!pages.empty() && !pages.back().finished) {
        warn(file, "page " + std::to_string(pages.size()) +
                       " is unfinished: the data ends without an RTC");
    }
    // Taken from the pages and not from the warnings told, so a quiet run still returns
    // exit_damage.
    return has_damage(pages) ? exit_damage : exit_ok;
}

int report_failure(const ToolError& e, const std::string& input, const std::string& output) {
    const bool is_output = dynamic_cast<const OutputError*>(&e) != nullptr;
    // A file named by the error itself wins over both arguments.
    complain(!e.file().empty() ? e.file() : is_output ? output : input, e.what());
    return exit_failure;
}

int report_failures(const std::string& input, const std::string& output,
                    const std::function<int()>& work) {
    try {
        return work();
    } catch (const ToolError& e) {
        return report_failure(e, input, output);
    }
}

}  // namespace plyfax
