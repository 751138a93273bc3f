// plyfax pick: chosen pages of a fax data file, in the order given, as a new file with the
// same header; each page's bytes copied as they are.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_copy.h"
#include "plyfax/pages/page_list.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

struct PickOptions {
    std::string file = "-";
    std::string output;
    std::string pages;
};

int run_pick(const PickOptions& o) {
    if (o.output.empty()) {
        return usage_error("pick needs an output file: -o OUT.fax", "pick");
    }
    if (o.pages.empty()) {
        return usage_error("pick needs the pages to keep: --pages LIST", "pick");
    }
    PageList list;
    try {
        list = PageList::parse(o.pages);
    } catch (const ToolError& e) {
        return usage_error(e.what(), "pick");
    }
    const std::string name = input_name(o.file);
    return report_failures(name, output_name(o.output), [&] {
        refuse_outputs_that_are_inputs({o.output}, {o.file});
        // The pages are copied by their offsets after the walk: a pipe is kept in a file.
        Input in(o.file, InputAccess::rewind, InputKind::fax);
        // The pages after the highest one the list names need not be read.
        const FaxScan scan = index_first_pages(in, list.highest());
        require_pages(scan);
        // When the walk stopped early, the list's highest page is there; else the file's count
        // is the whole count, and the list is checked against it.
        const std::vector<long> pages = list.pages(static_cast<long>(scan.pages.size()));
        const int fd = in.fd();
        copy_starts(scan, pages);  // refused before the output is made
        const auto out = std::make_unique<OutputFile>(o.output);
        // Straight to the descriptor: file to file, the kernel copies the pages.
        write_pages(fd, scan, pages, out->descriptor());
        out->commit();
        // The damage of the pages copied: they are the output, bad lines and all.
        int status = exit_ok;
        std::vector<bool> told(scan.pages.size(), false);
        for (const long page : pages) {
            const PageSummary& p = scan.pages[static_cast<std::size_t>(page - 1)];
            status = p.bad.total != 0 || !p.finished ? exit_damage : status;
            // An unfinished page's cut-off line is told with the page, below.
            if (p.bad.total != 0 && p.finished && !told[static_cast<std::size_t>(page - 1)]) {
                told[static_cast<std::size_t>(page - 1)] = true;
                warn(name, "page " + std::to_string(page) + " has " +
                               plural(p.bad.total, "bad line", "bad lines") +
                               ": copied as they are");
            }
        }
        if (!scan.pages[static_cast<std::size_t>(pages.back() - 1)].finished) {
            warn(name, "page " + std::to_string(pages.back()) +
                           " is unfinished (it has no RTC): copied as it is; plyfax "
                           "repair can end it");
        }
        return status;
    });
}

}  // namespace

bool plain_pick_command(int argc, char** argv, CommandContext& context) {
    auto o = std::make_shared<PickOptions>();
    if (!read_plain_command_line(
            argc, argv, o->file,
            {{"-o", "--output", nullptr, &o->output}, {nullptr, "--pages", "--page", &o->pages}},
            context.quiet)) {
        return false;
    }
    context.run = [o] { return run_pick(*o); };
    return true;
}

void add_pick_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<PickOptions>();
    CLI::App* cmd =
        app.add_subcommand("pick", "chosen pages, in the order given, as a new fax data file");
    add_input_option(*cmd, o->file);
    cmd->add_option("--pages,--page", o->pages, "the pages to keep (required): 3, 1,4-6, 7- or -2")
        ->type_name("LIST");
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is "
                      "standard output)");
    cmd->footer(
        "A LIST is pages and ranges separated by commas: 3, 1,4-6, 7- (to the last page) or\n"
        "-2 (from the first). A page may come more than once. The output has the input's\n"
        "header, and each page's data and the RTC that ends it are copied byte for byte,\n"
        "bad lines and all; nothing is decoded and coded again. An unfinished page (no RTC)\n"
        "can only come last.");
    cmd->callback([o, &context] { context.run = [o] { return run_pick(*o); }; });
}

}  // namespace plyfax
