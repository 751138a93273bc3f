// plyfax info: what each file holds, page by page, and whether it is sound. One pass over each
// input.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/commands/progress.h"
#include "plyfax/formats/info_json.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/ordered_pool.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/work_threads.h"

namespace plyfax {

namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

// What a file that is not fax data is: empty, shorter than a header, or another kind of file.
// `taken` is the count of bytes the header read took, all of them when the file is shorter.
std::string not_fax_text(long taken) {
    if (taken == 0) {
        return "empty";
    }
    if (taken > 0 && taken < fax_header_size) {
        return "too short to be fax data (" + plural(taken, "byte", "bytes") + ")";
    }
    return "not fax data";
}

void print_scan(const std::string& name, const FaxScan& scan) {
    std::printf("%s: fax data, %s resolution, %s paper, %ld bytes of page data\n", name.c_str(),
                resolution_names[scan.info.resolution], paper_names[scan.info.paper],
                scan.data_bytes);
    std::printf("  %s\n", plural(static_cast<long>(scan.pages.size()), "page", "pages").c_str());
    for (std::size_t i = 0; i < scan.pages.size(); ++i) {
        const PageSummary& p = scan.pages[i];
        std::printf("  page %zu: %s", i + 1, plural(p.lines, "line", "lines").c_str());
        if (p.bad.total != 0) {
            std::printf(", %s", plural(p.bad.total, "bad line", "bad lines").c_str());
        }
        std::printf("%s\n", p.finished ? "" : ", unfinished (no RTC)");
    }
    if (scan.bad.total == 0) {
        std::printf("  no bad lines\n");
    } else {
        std::printf("  %s\n", describe_bad(scan.bad).c_str());
    }
}

// One file's walk, or why it could not be walked.
struct Examined {
    FaxScan scan;
    std::optional<ToolError> failure;  // why the walk could not be done
};

Examined examine(const std::string& name, bool alone) {
    Examined e;
    try {
        Input in(name, InputAccess::once, InputKind::fax);
        // A file alone may be walked on threads of its own when it is large enough; files in a
        // pool have a thread each already.
        e.scan = alone ? index_pages(in) : scan_fax(in.stream(), nullptr);
    } catch (const ToolError& failure) {
        e.failure = failure;
    }
    return e;
}

// Standard output failed: the run stops, and finish_stdout tells it.
struct StdoutFailed {};

long file_size(const std::string& name) {
    struct stat st = {};
    const int got = name == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(name.c_str(), &st);
    return got == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : 0;
}

int run_info(const InfoOptions& o) {
    const std::vector<std::string> files =
        o.files.empty() ? std::vector<std::string>{"-"} : o.files;
    std::vector<long> sizes;
    long total = 0;
    for (const std::string& name : files) {
        sizes.push_back(file_size(name));
        total += sizes.back();
    }
    const int threads = pool_thread_count(files.size(), total);
    Progress progress(files.size(), total);
    const bool stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1;
    int status = exit_ok;
    try {
        run_in_order<Examined>(
            files.size(), threads, pool_window(threads),
            [&](std::size_t i) { return examine(files[i], threads <= 1); },
            [&](std::size_t i, Examined& e) {
                if (stdout_is_terminal) {
                    progress.finish();  // the report goes where the line is; it comes back
                }
                const std::string shown = input_name(files[i]);
                const FaxScan& scan = e.scan;
                if (e.failure) {
                    status = worst(status, report_failure(*e.failure, shown, ""));
                    if (o.json) {
                        write_info_json_error(stdout, shown, e.failure->what());
                    }
                } else if (o.json) {
                    write_info_json(stdout, shown, scan);
                } else if (!scan.info.is_fax) {
                    std::printf("%s: %s\n", shown.c_str(), not_fax_text(scan.header_bytes).c_str());
                } else {
                    print_scan(shown, scan);
                }
                if (!e.failure && (!scan.info.is_fax || scan.bad.total != 0 || scan.unfinished())) {
                    status = worst(status, exit_damage);
                }
                progress.file_done(sizes[i], static_cast<long>(scan.pages.size()));
                if (std::ferror(stdout) != 0) {
                    throw StdoutFailed{};
                }
            });
    } catch (const StdoutFailed&) {
        // told below
    }
    progress.finish();
    return finish_stdout() == exit_ok ? status : exit_failure;
}

}  // namespace

void add_info_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App* cmd =
        app.add_subcommand("info", "resolution, paper, pages, lines and bad lines of each file");
    cmd->add_option("FILE", o->files, "fax data files (standard input when none or \"-\" is given)")
        ->type_name("");
    cmd->add_flag("--json", o->json,
                  "one JSON object a file, on one line: its pages, their lines and bad lines");
    cmd->footer(
        "Byte offsets count from the first byte of the file, its 16-byte header included.\n"
        "The status is 0 when every file is sound fax data, 1 when a file is not fax data,\n"
        "has bad lines or ends in an unfinished page (one without an RTC), and 2 when a file\n"
        "cannot be read or the report cannot be written.");
    cmd->callback([o, &context] { context.run = [o] { return run_info(*o); }; });
}

}  // namespace plyfax
