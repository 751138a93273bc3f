// plyfax repair: a fax data file whose last page is unfinished made whole again, every other
// byte kept, with an account on standard error of what was changed.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/repair.h"

namespace plyfax {

namespace {

struct RepairOptions {
    BatchOptions batch;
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
            // With no complete line there is no line count worth giving, so only the bytes are
            // told.
            if (plan.no_complete_line) {
                return page + " was unfinished (no RTC) and holds no complete line: left out (" +
                       bytes(plan.bytes_dropped) + ")";
            }
            return page + " was unfinished (no RTC): left out, " +
                   plural(plan.lines_dropped, "line", "lines") + " in " + bytes(plan.bytes_dropped);
        // The one case that goes on below the switch, because its sentence can take one of two
        // endings.
        case RepairPlan::Change::ended:
            break;
    }
    std::string text = page + " was unfinished (no RTC): ended with an RTC after line " +
                       std::to_string(plan.lines_kept) + ", its last complete line";
    // A cut-off line takes precedence over loose bytes, and with neither the sentence ends at the
    // last complete line. With lines_kept 40, lines_dropped 0 and bytes_dropped 3, the ending is
    // "the 3 bytes after it, which hold no line, are dropped".
    if (plan.lines_dropped > 0) {
        text += "; the line cut off after it is dropped (" + bytes(plan.bytes_dropped) + ")";
    } else if (plan.bytes_dropped > 0) {
        text += "; the " + bytes(plan.bytes_dropped) + " after it, which hold no line, are dropped";
    }
    return text;
}

int convert_repair(const std::string& file, const std::string& output, bool drop_unfinished,
                   long& page_count) {
    const std::string name = input_name(file);
    return report_failures(name, output_name(output), [&] {
        // Must come before the output is opened: the kept bytes are still to be read from the
        // input while the output is written.
        refuse_outputs_that_are_inputs({output}, {file});
        // The kept bytes are copied by their offsets after the walk: a pipe is kept in a file.
        Input in(file, InputAccess::rewind, InputKind::fax);
        const int fd = in.fd();
        const RepairPlan plan = plan_repair(in.stream(), fd, drop_unfinished);
        // Counts the input's pages, so a last page that is left out is included.
        page_count = static_cast<long>(plan.scan.pages.size());
        const auto out = std::make_unique<OutputFile>(output);
        write_repair(fd, plan, out->stream());
        out->commit();
        warn(name, describe(plan));
        const auto& pages = plan.scan.pages;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Unless nothing changed, the last page is the unfinished one and describe has told of
            // it already. Of three pages with the last one ended, only i = 0 and 1 count as kept.
            const bool kept = i + 1 < pages.size() || plan.change == RepairPlan::Change::none;
            if (kept && pages[i].bad.total != 0) {
                warn(name, "page " + std::to_string(i + 1) + " has " +
                               plural(pages[i].bad.total, "bad line", "bad lines") +
                               ": kept as they are");
            }
        }
        if (pages.size() == 1 && plan.change == RepairPlan::Change::left_out) {
            warn(output_name(output), "holds no page");
        }
        return has_damage(pages) ? exit_damage : exit_ok;
    });
}

}  // namespace

void add_repair_command(CLI::App& app, CommandContext& context) {
    // Shared because the closures below use the options after this function has returned.
    auto o = std::make_shared<RepairOptions>();
    CLI::App* cmd =
        app.add_subcommand("repair", "a file whose last page is unfinished, made whole");
    add_batch_options(*cmd, o->batch);
    add_output_option(*cmd, o->batch.output,
                      "the fax data file to write (required without -d; \"-\" is "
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
    cmd->callback([o, &context] {
        context.run = [o] {
            // True goes with an output that has to be named without -d; tog3 and topbm, which
            // default to standard output, pass false.
            return run_conversions(o->batch, "repair", ".fax", true,
                                   [o](const std::string& in, const std::string& out, long& pages) {
                                       return convert_repair(in, out, o->drop_unfinished, pages);
                                   });
        };
    });
}

}  // namespace plyfax
