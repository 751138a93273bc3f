// plyfax repair: a fax data file whose last page is unfinished made whole again, every other
// byte kept, with an account on standard error of what was changed.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "plyfax/commands/commands.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/commands/messages.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/repair.h"

namespace plyfax {

namespace {

struct RepairOptions {
    std::string file = "-";
    std::string output;
    bool drop_unfinished = false;
};

std::string bytes(long n) {
    return plural(n, "byte", "bytes");
}

// What repair did, in one or two sentences about the unfinished page.
std::string describe(const RepairPlan& plan) {
    const std::string page = "page " + std::to_string(plan.page);
    switch (plan.change) {
        case RepairPlan::Change::none:
            return "nothing needed changing: every page ends with an RTC; the output is a copy";
        case RepairPlan::Change::left_out:
            if (plan.no_complete_line) {
                return page + " was unfinished (no RTC) and holds no complete line: left out (" +
                       bytes(plan.bytes_dropped) + ")";
            }
            return page + " was unfinished (no RTC): left out, " +
                   plural(plan.lines_dropped, "line", "lines") + " in " + bytes(plan.bytes_dropped);
        case RepairPlan::Change::ended:
            break;
    }
    std::string text = page + " was unfinished (no RTC): ended with an RTC after line " +
                       std::to_string(plan.lines_kept) + ", its last complete line";
    if (plan.lines_dropped > 0) {
        text += "; the line cut off after it is dropped (" + bytes(plan.bytes_dropped) + ")";
    } else if (plan.bytes_dropped > 0) {
        text += "; the " + bytes(plan.bytes_dropped) + " after it, which hold no line, are dropped";
    }
    return text;
}

int run_repair(const RepairOptions& o) {
    if (o.output.empty()) {
        return usage_error("repair needs an output file: -o OUT.fax", "repair");
    }
    if (output_is_an_input(o.output, {o.file})) {
        return exit_failure;
    }
    const std::string name = input_name(o.file);
    return report_failures(name, output_name(o.output), [&] {
        // The kept bytes are copied by their offsets after the walk: a pipe is kept in a file.
        Input in(o.file, InputAccess::rewind, InputKind::fax);
        const int fd = in.fd();
        const RepairPlan plan = plan_repair(in.stream(), fd, o.drop_unfinished);
        const auto out = std::make_unique<OutputFile>(o.output);
        write_repair(fd, plan, out->stream());
        out->commit();
        complain(name, describe(plan));
        const auto& pages = plan.scan.pages;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const bool kept = i + 1 < pages.size() || plan.change == RepairPlan::Change::none;
            if (kept && pages[i].bad.total != 0) {
                complain(name, "page " + std::to_string(i + 1) + " has " +
                                   plural(pages[i].bad.total, "bad line", "bad lines") +
                                   ": kept as they are");
            }
        }
        if (pages.size() == 1 && plan.change == RepairPlan::Change::left_out) {
            complain(output_name(o.output), "holds no page");
        }
        return exit_ok;
    });
}

}  // namespace

void add_repair_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<RepairOptions>();
    CLI::App* cmd =
        app.add_subcommand("repair", "a file whose last page is unfinished, made whole");
    add_input_option(*cmd, o->file);
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is "
                      "standard output)");
    cmd->add_flag("--drop-unfinished", o->drop_unfinished,
                  "leave an unfinished last page out instead of ending it")
        ->disable_flag_override();
    cmd->footer(
        "Every page that ends with an RTC is kept byte for byte. An unfinished last page (its\n"
        "data ends without an RTC) ends with an RTC after its last complete line, and what\n"
        "follows that line is dropped; a cut-off line whose 1728 pixels all decoded is kept.\n"
        "Lines that fail to decode are kept as they are: nothing is redrawn. What was changed\n"
        "is told on standard error.");
    cmd->callback([o, &context] { context.run = [o] { return run_repair(*o); }; });
}

}  // namespace plyfax
