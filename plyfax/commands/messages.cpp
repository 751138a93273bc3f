// plyfax's messages: they all leave from here, so that they keep one form.
#include "plyfax/commands/messages.h"

#include <cerrno>
#include <cstdio>

#include "plyfax/io/failure.h"

namespace plyfax {

void complain(const std::string& file, const std::string& text) {
    std::fprintf(stderr, "plyfax: %s: %s\n", file.c_str(), text.c_str());
}

int usage_error(const std::string& text, const std::string& command) {
    const std::string help = command.empty() ? "plyfax --help" : "plyfax " + command + " --help";
    std::fprintf(stderr, "plyfax: %s\nTry '%s' for more information.\n", text.c_str(),
                 help.c_str());
    return exit_usage;
}

std::string input_name(const std::string& name) {
    return name == "-" ? "standard input" : name;
}

std::string output_name(const std::string& name) {
    return name == "-" ? "standard output" : name;
}

int finish_stdout() {
    if (std::fflush(stdout) != 0) {
        complain("standard output", "write error: " + system_message(errno));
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

void report_damage(const std::string& file, const std::vector<PageSummary>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].bad.total != 0) {
            complain(file, "page " + std::to_string(i + 1) + ": " + describe_bad(pages[i].bad) +
                               "; each kept as far as it decoded");
        }
    }
    if (!pages.empty() && !pages.back().finished) {
        complain(file, "page " + std::to_string(pages.size()) +
                           " is unfinished: the data ends without an RTC");
    }
}

int report_failures(const std::string& input, const std::string& output,
                    const std::function<int()>& work) {
    try {
        return work();
    } catch (const OutputError& e) {
        complain(output, e.what());
    } catch (const ToolError& e) {
        complain(input, e.what());
    }
    return exit_failure;
}

}  // namespace plyfax
