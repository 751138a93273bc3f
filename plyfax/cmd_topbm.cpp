// plyfax topbm: the pages of a fax data file as PBM images, one after another. A PBM header
// gives the page's height before its rows, so a page's rows wait in memory until it ends, up to
// a bound; from the first page longer than that on, a second pass decodes the rows again and
// writes each as it comes, under the heights the first pass found. Memory stays flat either
// way, and real pages, which are far shorter than the bound, are decoded once.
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

// Rows of one page held back at most: 2 MiB, about 9,700 lines, where a B4 page at Fine has
// about 2,800.
constexpr std::size_t held_rows_limit = 2u << 20;

void write_rows(std::FILE* out, const std::uint8_t* rows, std::size_t size) {
    if (std::fwrite(rows, 1, size, out) != size) {
        throw OutputError("write error: " + system_message(errno));
    }
}

void write_header(std::FILE* out, long rows) {
    if (rows > INT_MAX || !write_pbm_header(out, fax_line_pixels, static_cast<int>(rows))) {
        throw OutputError("write error: " + system_message(errno));
    }
}

// The first pass: writes each wanted page when it ends, from its rows held until then, until a
// page is longer than the bound; that page and all after it are left to the second pass.
class PbmPageWriter : public RowSink {
  public:
    PbmPageWriter(std::FILE* out, long only_page) : out_(out), only_page_(only_page) {
        rows_.reserve(held_rows_limit);  // no growth past the bound
    }

    bool begin_page(int number) override {
        number_ = number;
        rows_.clear();
        wanted_ = deferred_from_ == 0 && (only_page_ == 0 || number == only_page_);
        return wanted_;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (!wanted_) {
            return;
        }
        if (rows_.size() + t4_line_bytes > held_rows_limit) {
            deferred_from_ = number_;
            wanted_ = false;
            rows_.clear();
            rows_.shrink_to_fit();
            return;
        }
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const PageSummary& page) override {
        if (wanted_) {
            write_header(out_, page.lines);
            write_rows(out_, rows_.data(), rows_.size());
        }
        rows_.clear();
        // One page asked for: the walk can stop once it has been seen.
        return only_page_ == 0 || number_ < only_page_;
    }
    // The number of the first page left to the second pass; 0 when none was.
    int deferred_from() const { return deferred_from_; }

  private:
    std::FILE* out_;
    long only_page_;
    bool wanted_ = false;
    int number_ = 0;
    int deferred_from_ = 0;
    std::vector<std::uint8_t> rows_;
};

// The second pass: writes the wanted pages from `first_page` on as their rows are decoded,
// under headers whose heights the first pass found. Bytes that decode otherwise the second
// time (a file changed while it was read) end the run instead of giving an image whose header
// does not match its rows.
class PbmRowWriter : public RowSink {
  public:
    PbmRowWriter(std::FILE* out, const std::vector<PageSummary>& heights, long only_page,
                 int first_page)
        : out_(out), heights_(heights), only_page_(only_page), first_page_(first_page) {}

    bool begin_page(int number) override {
        wanted_ = number >= first_page_ && (only_page_ == 0 || number == only_page_);
        if (!wanted_) {
            return false;
        }
        if (static_cast<std::size_t>(number) > heights_.size()) {
            changed();
        }
        rows_left_ = heights_[static_cast<std::size_t>(number) - 1].lines;
        write_header(out_, rows_left_);
        return true;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (rows_left_-- == 0) {
            changed();
        }
        write_rows(out_, line, t4_line_bytes);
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
    int first_page_;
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
        std::unique_ptr<OutputFile> out;
        try {
            out = std::make_unique<OutputFile>(o.output);
        } catch (const ToolError& e) {
            complain(output_name(o.output), e.what());
            return exit_failure;
        }
        PbmPageWriter writer(out->stream(), only_page);
        const FaxScan first = scan_fax(in.stream(), &writer);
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
        if (writer.deferred_from() != 0) {
            in.rewind();
            PbmRowWriter rows(out->stream(), first.pages, only_page, writer.deferred_from());
            scan_fax(in.stream(), &rows);
            const long expected = only_page != 0 ? 1
                                                 : static_cast<long>(first.pages.size()) -
                                                       writer.deferred_from() + 1;
            if (rows.written() != expected) {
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
    cmd->add_option("--page", o->page, "only page N (1 is the first)")->type_name("N");
    cmd->footer(
        "Each image is 1728 pixels wide and one row for each line of the page, raw PBM (P4).\n"
        "Damaged lines are kept as far as they decoded and told on standard error.");
    cmd->callback([o, &context] { context.run = [o] { return run_topbm(*o); }; });
}

}  // namespace plyfax
