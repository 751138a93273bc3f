// plyfax topbm: the pages of a fax data file as PBM images, one after another. No page is held
// in memory: a first pass finds each page's height for its PBM header, and the next decodes the
// rows again and writes each as it comes (one more pass where the chosen pages go back).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/commands.h"
#include "plyfax/failure.h"
#include "plyfax/input.h"
#include "plyfax/messages.h"
#include "plyfax/output_file.h"
#include "plyfax/page_list.h"
#include "plyfax/pages.h"
#include "plyfax/pbm.h"

namespace plyfax {

namespace {

struct TopbmOptions {
    std::string file = "-";
    std::string output = "-";
    std::string pages;  // empty: every page
    bool stretch = false;
};

// Writes chosen pages' rows as a pass decodes them, under headers whose heights the first pass
// found. A pass takes pages in the order of the file, so `pages` rises; a list that goes back
// takes one pass for each rising run. Each row goes out `repeat` times (2: a Normal page drawn
// with square pixels). Bytes that decode otherwise the second time (a file changed while it was
// read) end the run instead of giving an image whose header does not match its rows.
class PbmRowWriter : public RowSink {
  public:
    PbmRowWriter(std::FILE* out, const std::vector<PageSummary>& heights,
                 const std::vector<long>& pages, int repeat)
        : out_(out), heights_(heights), pages_(pages), repeat_(repeat) {}

    bool begin_page(int number) override {
        wanted_ = next_ < pages_.size() && number == pages_[next_];
        if (!wanted_) {
            return false;
        }
        if (static_cast<std::size_t>(number) > heights_.size() ||
            heights_[static_cast<std::size_t>(number) - 1].lines > INT_MAX / repeat_) {
            changed();
        }
        rows_left_ = heights_[static_cast<std::size_t>(number) - 1].lines;
        if (!write_pbm_header(out_, fax_line_pixels, static_cast<int>(rows_left_) * repeat_)) {
            throw OutputError("write error: " + system_message(errno));
        }
        return true;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (rows_left_-- == 0) {
            changed();
        }
        for (int i = 0; i < repeat_; ++i) {
            if (std::fwrite(line, 1, t4_line_bytes, out_) != t4_line_bytes) {
                throw OutputError("write error: " + system_message(errno));
            }
        }
    }
    bool end_page(const PageSummary&) override {
        if (!wanted_) {
            return true;
        }
        if (rows_left_ != 0) {
            changed();
        }
        ++next_;
        return next_ < pages_.size();
    }
    std::size_t written() const { return next_; }

  private:
    [[noreturn]] static void changed() {
        throw ToolError("the file changed while it was read; the output was not kept");
    }

    std::FILE* out_;
    const std::vector<PageSummary>& heights_;
    const std::vector<long>& pages_;
    int repeat_;
    bool wanted_ = false;
    long rows_left_ = 0;
    std::size_t next_ = 0;
};

// The list cut into runs of rising page numbers, one pass over the file each.
std::vector<std::vector<long>> rising_runs(const std::vector<long>& pages) {
    std::vector<std::vector<long>> runs;
    for (long page : pages) {
        if (runs.empty() || page <= runs.back().back()) {
            runs.emplace_back();
        }
        runs.back().push_back(page);
    }
    return runs;
}

int run_topbm(const TopbmOptions& o) {
    PageList list;
    try {
        list = PageList::parse(o.pages.empty() ? "1-" : o.pages);
    } catch (const ToolError& e) {
        return usage_error(e.what(), "topbm");
    }
    if (output_is_an_input(o.output, {o.file})) {
        return exit_failure;
    }
    const std::string name = input_name(o.file);
    try {
        Input in(o.file, InputAccess::rewind);
        const FaxScan first = scan_fax(in.stream(), nullptr);
        if (!first.info.is_fax) {
            throw ToolError("not fax data");
        }
        if (first.pages.empty()) {
            throw ToolError("no pages: the page data holds no line");
        }
        const std::vector<long> pages = list.pages(static_cast<long>(first.pages.size()));
        // Normal lines are twice as tall as they are wide apart; drawn twice, they are square.
        const int repeat = o.stretch && first.info.resolution == resolution_normal ? 2 : 1;
        std::unique_ptr<OutputFile> out;
        try {
            out = std::make_unique<OutputFile>(o.output);
        } catch (const ToolError& e) {
            complain(output_name(o.output), e.what());
            return exit_failure;
        }
        for (const std::vector<long>& run : rising_runs(pages)) {
            in.rewind();
            PbmRowWriter writer(out->stream(), first.pages, run, repeat);
            scan_fax(in.stream(), &writer);
            if (writer.written() != run.size()) {
                throw ToolError("the file changed while it was read; the output was not kept");
            }
        }
        try {
            out->commit();
        } catch (const ToolError& e) {
            complain(output_name(o.output), e.what());
            return exit_failure;
        }
        report_damage(name, first.pages);
    } catch (const OutputError& e) {
        complain(output_name(o.output), e.what());
        return exit_failure;
    } catch (const ToolError& e) {
        complain(name, e.what());
        return exit_failure;
    }
    return exit_ok;
}

}  // namespace

void add_topbm_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<TopbmOptions>();
    CLI::App* cmd = app.add_subcommand(
        "topbm", "the pages as PBM images, one after another");
    cmd->add_option("FILE", o->file, "the fax data file (\"-\", the default, is standard input)")
        ->type_name("");
    cmd->add_option("-o,--output", o->output, "the output file (\"-\", the default, is standard "
                                              "output)")
        ->type_name("OUT");
    cmd->add_option("--pages,--page", o->pages,
                    "only these pages, in this order: 3, 1,4-6, 7- or -2 (from 1)")
        ->type_name("LIST");
    cmd->add_flag("--stretch", o->stretch,
                  "draw each line of a Normal page twice, for square pixels")
        ->disable_flag_override();
    cmd->footer(
        "Each image is 1728 pixels wide and one row for each line of the page, raw PBM (P4);\n"
        "with --stretch a Normal page has two rows for each line, as g3topbm -stretch draws it\n"
        "(Fine pages are square already). A LIST is pages and ranges separated by commas: 3,\n"
        "1,4-6, 7- (to the last page) or -2 (from the first); a page may come more than once.\n"
        "Damaged lines are kept as far as they decoded and told on standard error.");
    cmd->callback([o, &context] { context.run = [o] { return run_topbm(*o); }; });
}

}  // namespace plyfax
