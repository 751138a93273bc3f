// plyfax topbm: the pages of a fax data file as PBM images, one after another. Two passes, so
// that no page is held in memory: the first finds each page's height for its PBM header, the
// second decodes the rows again and writes each as it comes.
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
#include "plyfax/pages.h"
#include "plyfax/pbm.h"

namespace plyfax {

namespace {

struct TopbmOptions {
    std::string file = "-";
    std::string output = "-";
    std::string page;  // empty: every page
};

bool parse_page(const std::string& text, long& page) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    page = std::stol(text);
    return page >= 1;
}

// Writes the wanted pages' rows as the second pass decodes them, under headers whose heights
// the first pass found. Bytes that decode otherwise the second time (a file changed while it
// was read) end the run instead of giving an image whose header does not match its rows.
class PbmRowWriter : public RowSink {
  public:
    PbmRowWriter(std::FILE* out, const std::vector<PageSummary>& heights, long only_page)
        : out_(out), heights_(heights), only_page_(only_page) {}

    bool begin_page(int number) override {
        wanted_ = only_page_ == 0 || number == only_page_;
        if (!wanted_) {
            return false;
        }
        if (static_cast<std::size_t>(number) > heights_.size() ||
            heights_[static_cast<std::size_t>(number) - 1].lines > INT_MAX) {
            changed();
        }
        rows_left_ = heights_[static_cast<std::size_t>(number) - 1].lines;
        if (!write_pbm_header(out_, fax_line_pixels, static_cast<int>(rows_left_))) {
            throw OutputError("write error: " + system_message(errno));
        }
        return true;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (rows_left_-- == 0) {
            changed();
        }
        if (std::fwrite(line, 1, t4_line_bytes, out_) != t4_line_bytes) {
            throw OutputError("write error: " + system_message(errno));
        }
    }
    bool end_page(const PageSummary&) override {
        if (!wanted_) {
            return true;
        }
        if (rows_left_ != 0) {
            changed();
        }
        ++written_;
        return only_page_ == 0;
    }
    int written() const { return written_; }

  private:
    [[noreturn]] static void changed() {
        throw ToolError("the file changed while it was read; the output was not kept");
    }

    std::FILE* out_;
    const std::vector<PageSummary>& heights_;
    long only_page_;
    bool wanted_ = false;
    long rows_left_ = 0;
    int written_ = 0;
};

int run_topbm(const TopbmOptions& o) {
    long only_page = 0;
    if (!o.page.empty() && !parse_page(o.page, only_page)) {
        return usage_error("--page wants a page number from 1 on, not '" + o.page + "'", "topbm");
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
        if (only_page > static_cast<long>(first.pages.size())) {
            throw ToolError("there is no page " + std::to_string(only_page) + ": the file has " +
                            plural(static_cast<long>(first.pages.size()), "page", "pages"));
        }
        std::unique_ptr<OutputFile> out;
        try {
            out = std::make_unique<OutputFile>(o.output);
        } catch (const ToolError& e) {
            complain(output_name(o.output), e.what());
            return exit_failure;
        }
        in.rewind();
        PbmRowWriter writer(out->stream(), first.pages, only_page);
        scan_fax(in.stream(), &writer);
        if (writer.written() != (only_page == 0 ? static_cast<int>(first.pages.size()) : 1)) {
            throw ToolError("the file changed while it was read; the output was not kept");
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
    cmd->add_option("--page", o->page, "only page N (1 is the first)")->type_name("N");
    cmd->footer(
        "Each image is 1728 pixels wide and one row for each line of the page, raw PBM (P4).\n"
        "Damaged lines are kept as far as they decoded and told on standard error.");
    cmd->callback([o, &context] { context.run = [o] { return run_topbm(*o); }; });
}

}  // namespace plyfax
