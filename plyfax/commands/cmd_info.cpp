// plyfax info: what each file holds, page by page, and whether it is sound. One pass over each
// input.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/io/failure.h"
#include "plyfax/formats/info_json.h"
#include "plyfax/io/input.h"
#include "plyfax/commands/messages.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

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

int run_info(const InfoOptions& o) {
    int status = exit_ok;
    for (const std::string& name : o.files) {
        const std::string shown = input_name(name);
        FaxScan scan;
        try {
            Input in(name, InputAccess::once, InputKind::fax);
            scan = index_pages(in);
        } catch (const ToolError& e) {
            complain(shown, e.what());
            if (o.json) {
                std::printf("%s\n", info_json_error(shown, e.what()).c_str());
            }
            status = exit_failure;
            continue;
        }
        if (o.json) {
            std::printf("%s\n", info_json(shown, scan).c_str());
        }
        if (!scan.info.is_fax) {
            if (!o.json) {
                std::printf("%s: %s\n", shown.c_str(), not_fax_text(scan.header_bytes).c_str());
            }
            status = exit_failure;
            continue;
        }
        if (!o.json) {
            print_scan(shown, scan);
        }
        if (scan.bad.total != 0 || scan.unfinished()) {
            status = exit_failure;
        }
    }
    return finish_stdout() == exit_ok ? status : exit_failure;
}

}  // namespace

void add_info_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App* cmd =
        app.add_subcommand("info", "resolution, paper, pages, lines and bad lines of each file");
    cmd->add_option("FILE", o->files, "a fax data file (\"-\" reads standard input)")
        ->required()
        ->type_name("");
    cmd->add_flag("--json", o->json,
                  "one JSON object a file, on one line: its pages, their lines and bad lines");
    cmd->footer(
        "Byte offsets count from the first byte of the file, its 16-byte header included.\n"
        "The status is 1 when a file is not fax data, has bad lines or ends in an unfinished\n"
        "page (one without an RTC), else 0.");
    cmd->callback([o, &context] { context.run = [o] { return run_info(*o); }; });
}

}  // namespace plyfax
