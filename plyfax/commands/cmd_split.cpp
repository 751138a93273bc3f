// plyfax split: one fax data file per page, PREFIX-001.fax and on, each with the input's header
// and the page's bytes as they are. Nothing is written when a file would be replaced without
// --force.

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/commands/commands.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/commands/messages.h"
#include "plyfax/pages/page_copy.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/split.h"

namespace plyfax {

namespace {

struct SplitOptions {
    std::string file = "-";
    std::string prefix;
    bool force = false;
};

int run_split(const SplitOptions& o) {
    if (o.prefix.empty() && o.file == "-") {
        return usage_error("split needs a PREFIX for the files of standard input: -o PREFIX",
                           "split");
    }
    if (o.prefix == "-") {
        return usage_error("split writes files; standard output cannot take them", "split");
    }
    const std::string prefix = o.prefix.empty() ? split_prefix(o.file) : o.prefix;
    const std::string name = input_name(o.file);
    try {
        // The pages are copied by their offsets after the walk: a pipe is kept in a file.
        Input in(o.file, InputAccess::rewind, InputKind::fax);
        // The pages' files are written ahead while the walk goes on, under temporary names;
        // they take their names only once all are written and every check below is passed.
        SplitDrafts drafts(in.fd(), prefix, o.force, index_walks_on_workers(in));
        const FaxScan scan = index_pages(
            in, [&drafts](const PageSummary& page) { drafts.found(page); },
            [&drafts] {
                drafts.all_found();
                drafts.help();
                // After the files, whose making in the directory the looks would wait for.
                drafts.look_at_names();
            });
        drafts.finish();
        require_pages(scan);
        const std::vector<std::string> names =
            split_names(prefix, static_cast<long>(scan.pages.size()));
        // Which files would be written is known only once the pages are counted; the check
        // that none is the input comes before any is (only a name something is under can be).
        std::vector<struct stat> seen;
        const std::vector<std::string> existing = drafts.existing(names, &seen);
        refuse_outputs_that_are_inputs(existing, {o.file});
        if (!o.force && !existing.empty()) {
            const long more = static_cast<long>(existing.size()) - 1;
            throw OutputError(
                existing.front(),
                "exists" +
                    (more > 0 ? " (and " + std::to_string(more) + " more of the " +
                                    plural(static_cast<long>(names.size()), "file", "files") +
                                    " split would write)"
                              : std::string()) +
                    "; nothing was written (--force replaces them)");
        }
        try {
            write_split(in.fd(), scan, names, &drafts, &seen);
        } catch (const OutputError& e) {
            report_failure(e, name, "");
            complain(name, "split stopped; the files it had made are removed again");
            return exit_failure;
        }
        for (std::size_t i = 0; i < scan.pages.size(); ++i) {
            // An unfinished page's cut-off line is told with the page, below.
            if (scan.pages[i].bad.total != 0 && scan.pages[i].finished) {
                warn(name, "page " + std::to_string(i + 1) + " has " +
                               plural(scan.pages[i].bad.total, "bad line", "bad lines") +
                               ": copied as they are");
            }
        }
        if (scan.unfinished()) {
            warn(name, "page " + std::to_string(scan.pages.size()) +
                           " is unfinished (it has no RTC): " + names.back() +
                           " holds it as it is; plyfax repair can end it");
        }
        return has_damage(scan.pages) ? exit_damage : exit_ok;
    } catch (const ToolError& e) {
        return report_failure(e, name, "");
    }
}

}  // namespace

void add_split_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<SplitOptions>();
    CLI::App* cmd = app.add_subcommand("split", "one fax data file per page");
    add_input_option(*cmd, o->file);
    add_output_option(*cmd, o->prefix,
                      "the files' names begin with PREFIX (default: FILE without its extension)")
        ->type_name("PREFIX");
    cmd->add_flag("--force", o->force, "replace files that exist already")->disable_flag_override();
    cmd->footer(
        "The files are PREFIX-001.fax, PREFIX-002.fax and on, with as many digits as the page\n"
        "count needs (at least 3). Each has the input's header and one page, its data and its\n"
        "RTC copied byte for byte. When one of the files exists, nothing is written unless\n"
        "--force is given; when writing one fails, none of them is written.");
    cmd->callback([o, &context] { context.run = [o] { return run_split(*o); }; });
}

}  // namespace plyfax
