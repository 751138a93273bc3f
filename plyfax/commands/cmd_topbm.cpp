// plyfax topbm: the pages of a fax data file as PBM images, one after another. A PBM header
// gives the page's height before its rows, so a page's rows wait in memory until it ends, up to
// a bound; from the first page longer than that on, a second pass decodes the rows again and
// writes each as it comes, under the heights the first pass found. Memory stays flat either
// way, and real pages, which are far shorter than the bound, are decoded once. A page list
// that goes back to an earlier page takes one more pass each time it does.
#include <fcntl.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/pbm.h"
#include "plyfax/io/background_writer.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_list.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

struct TopbmOptions {
    BatchOptions batch;  // no -o: standard output
    std::string pages;  // empty: every page
    bool stretch = false;
};

// Bytes a pipe that the images go into holds at most, where the system lets us set it (a
// user may set up to /proc/sys/fs/pipe-max-size, 1 MiB by default). With the default 64 KiB the
// writer and the reader take turns every 16 pages of memory; with 1 MiB, 49 MB of rows reached
// a reader in a quarter of the time. A plain write beats vmsplice here: the pages it hands over
// cannot be used again until the reader has taken them, and fresh ones cost more to map than
// the copy.
constexpr int pipe_bytes = 1 << 20;

// Makes the pipe on `fd`, if it is one, hold pipe_bytes; where that is refused (a limit of the
// user's pipe memory), it stays as it is.
void enlarge_pipe(int fd) {
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        (void)::fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
    }
}

// Rows of one page held back at most: 2 MiB, about 9,700 lines, where a B4 page at Fine has
// about 2,800.
constexpr std::size_t held_rows_limit = 2u << 20;

// Rows go out `repeat` times each: 2 draws a Normal page, whose lines are twice as far apart
// as its pixels, with square pixels.
void write_rows(BackgroundWriter& out, const std::uint8_t* rows, std::size_t size, int repeat) {
    if (repeat == 1) {
        out.write(rows, size);
        return;
    }
    for (std::size_t at = 0; at < size; at += t4_line_bytes) {
        for (int i = 0; i < repeat; ++i) {
            out.write(rows + at, t4_line_bytes);
        }
    }
}

void write_header(BackgroundWriter& out, long rows, int repeat) {
    if (rows > INT_MAX / repeat) {
        throw OutputError("the page is too long for a PBM image");
    }
    const std::string header = pbm_header(fax_line_pixels, static_cast<int>(rows) * repeat);
    out.write(header.data(), header.size());
}

// The chosen pages cut into runs of rising page numbers: one pass over the file takes a run.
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

// The pages of the list's first rising run, before the page count is known: its ranges up to
// the first that does not start past the one before it. A range to the last page ends a run.
class FirstRun {
  public:
    explicit FirstRun(const std::vector<PageRange>& ranges) {
        for (const PageRange& r : ranges) {
            if (!ranges_.empty() && (ranges_.back().last == 0 || r.first <= ranges_.back().last)) {
                break;
            }
            ranges_.push_back(r);
        }
        next_ = ranges_.front().first;
    }
    // The page the run wants next; 0 when it has had them all.
    long next() const { return index_ < ranges_.size() ? next_ : 0; }
    void advance() {
        const PageRange& r = ranges_[index_];
        if (r.last == 0 || next_ < r.last) {
            ++next_;
        } else if (++index_ < ranges_.size()) {
            next_ = ranges_[index_].first;
        }
    }

  private:
    std::vector<PageRange> ranges_;
    std::size_t index_ = 0;
    long next_ = 0;
};

// The first pass: writes the pages of the list's first rising run, each when it ends, from its
// rows held until then. A page longer than the bound, or one that ends before the walk has
// shown that the file has every page the list names (so that a bad list leaves no output,
// even on standard output), is left to a later pass with all of the run after it. The walk
// goes on to the list's highest page, for the heights of every page the list names.
class PbmPageWriter : public RowSink {
  public:
    // The first `done` pages of the run have been written already.
    PbmPageWriter(BackgroundWriter& out, const PageList& list, int repeat, long done)
        : out_(out), repeat_(repeat), highest_(list.highest()), run_(list.ranges()) {
        for (; written_ < static_cast<std::size_t>(done); ++written_) {
            run_.advance();
        }
        rows_.reserve(held_rows_limit);  // no growth past the bound
        // The page after which the list is known to be good: its highest end, or the first
        // page of a range that runs to the last page.
        for (const PageRange& r : list.ranges()) {
            proven_at_ = std::max(proven_at_, r.last == 0 ? r.first : r.last);
        }
    }

    bool begin_page(int number) override {
        number_ = number;
        rows_.clear();
        wanted_ = !deferred_ && number == run_.next();
        return wanted_;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (!wanted_) {
            return;
        }
        if (rows_.size() + t4_line_bytes > held_rows_limit) {
            defer();
            return;
        }
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const PageSummary& page) override {
        if (wanted_ && number_ < proven_at_) {
            defer();
        }
        if (wanted_) {
            write_header(out_, page.lines, repeat_);
            if (repeat_ == 1) {
                out_.write(rows_);  // handed over, not copied; a written vector comes back
            } else {
                write_rows(out_, rows_.data(), rows_.size(), repeat_);
            }
            run_.advance();
            ++written_;
        }
        rows_.clear();
        // The pages past the highest one the list names are not needed.
        return highest_ == 0 || number_ < highest_;
    }
    // How many pages of the run were written; the rest is left to later passes.
    std::size_t written() const { return written_; }

  private:
    void defer() {
        deferred_ = true;
        wanted_ = false;
        rows_.clear();
        rows_.shrink_to_fit();
    }

    BackgroundWriter& out_;
    int repeat_;
    long highest_;
    long proven_at_ = 0;
    FirstRun run_;
    std::size_t written_ = 0;
    bool wanted_ = false;
    bool deferred_ = false;
    int number_ = 0;
    std::vector<std::uint8_t> rows_;
};

// A later pass: writes the pages of `pages` (rising) as their rows are decoded, under headers
// whose heights the first pass found. Bytes that decode otherwise the second time (a file
// changed while it was read) end the run instead of giving an image whose header does not
// match its rows.
class PbmRowWriter : public RowSink {
  public:
    PbmRowWriter(BackgroundWriter& out, const std::vector<PageSummary>& heights,
                 const std::vector<long>& pages, int repeat)
        : out_(out), heights_(heights), pages_(pages), repeat_(repeat) {}

    bool begin_page(int number) override {
        wanted_ = written_ < pages_.size() && number == pages_[written_];
        if (!wanted_) {
            return false;
        }
        if (static_cast<std::size_t>(number) > heights_.size()) {
            changed();
        }
        rows_left_ = heights_[static_cast<std::size_t>(number) - 1].lines;
        write_header(out_, rows_left_, repeat_);
        return true;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (rows_left_-- == 0) {
            changed();
        }
        write_rows(out_, line, t4_line_bytes, repeat_);
    }
    bool end_page(const PageSummary&) override {
        if (!wanted_) {
            return true;
        }
        if (rows_left_ != 0) {
            changed();
        }
        ++written_;
        return written_ < pages_.size();
    }
    std::size_t written() const { return written_; }

  private:
    [[noreturn]] static void changed() {
        throw ToolError(std::string(file_changed_text) + "; the output was not kept");
    }

    BackgroundWriter& out_;
    const std::vector<PageSummary>& heights_;
    const std::vector<long>& pages_;
    int repeat_;
    bool wanted_ = false;
    long rows_left_ = 0;
    std::size_t written_ = 0;
};

int convert_topbm(const TopbmOptions& o, const PageList& list, const std::string& file,
                  const std::string& output, long& page_count) {
    const std::string name = input_name(file);
    return report_failures(name, output_name(output), [&] {
        refuse_outputs_that_are_inputs({output}, {file});
        Input in(file, InputAccess::rewind, InputKind::fax);
        const auto out = std::make_unique<OutputFile>(output);
        // Whether to stretch depends on the resolution, which the scan gives only at its end.
        const FaxInfo info = in.fax_header();
        const int repeat = o.stretch && info.is_fax && info.resolution == resolution_normal ? 2 : 1;
        // The rows go out on a thread of their own while the next pages decode.
        enlarge_pipe(out->descriptor());
        BackgroundWriter bitmap(out->descriptor());
        // Every page, in order: the pages decode on several threads while they can be shown
        // to be the walk's own.
        long done = 0;
        const int workers =
            in.regular() ? page_worker_count(true, static_cast<long>(in.size())) : 0;
        if (o.pages.empty() && info.is_fax && workers > 0) {
            const ParallelWalk walk = walk_pages_in_parallel(
                in.fd(), workers, held_rows_limit, [&](DecodedPage& page) {
                    write_header(bitmap, page.summary.lines, repeat);
                    if (repeat == 1) {
                        bitmap.write(page.rows);
                    } else {
                        write_rows(bitmap, page.rows.data(), page.rows.size(), repeat);
                    }
                });
            if (walk.complete && !walk.scan.pages.empty()) {
                bitmap.finish();
                out->commit();
                page_count = static_cast<long>(walk.scan.pages.size());
                return report_damage(name, walk.scan.pages);
            }
            done = static_cast<long>(walk.scan.pages.size());
        }
        // The first run's pages are drawn as the first pass meets them; the list is made
        // concrete once that pass has counted the pages.
        PbmPageWriter writer(bitmap, list, repeat, done);
        const FaxScan first = scan_fax(in.stream(), &writer);
        require_pages(first);
        const std::vector<long> pages = list.pages(static_cast<long>(first.pages.size()));
        std::vector<std::vector<long>> runs = rising_runs(pages);
        if (writer.written() > runs.front().size()) {
            // Fewer pages than the walks on several threads took before this pass.
            throw ToolError(std::string(file_changed_text) + "; the output was not kept");
        }
        runs.front().erase(runs.front().begin(),
                           runs.front().begin() + static_cast<long>(writer.written()));
        for (const std::vector<long>& run : runs) {
            if (run.empty()) {
                continue;
            }
            in.rewind();
            PbmRowWriter rows(bitmap, first.pages, run, repeat);
            scan_fax(in.stream(), &rows);
            if (rows.written() != run.size()) {
                throw ToolError(std::string(file_changed_text) + "; the output was not kept");
            }
        }
        bitmap.finish();
        out->commit();
        page_count = static_cast<long>(first.pages.size());
        return report_damage(name, first.pages);
    });
}

int run_topbm(const TopbmOptions& o) {
    PageList list;
    try {
        list = PageList::parse(o.pages.empty() ? "1-" : o.pages);
    } catch (const ToolError& e) {
        return usage_error(e.what(), "topbm");
    }
    return run_conversions(o.batch, "topbm", ".pbm", false,
                           [&](const std::string& in, const std::string& out, long& pages) {
                               return convert_topbm(o, list, in, out, pages);
                           });
}

}  // namespace

void add_topbm_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<TopbmOptions>();
    CLI::App* cmd = app.add_subcommand("topbm", "the pages as PBM images, one after another");
    add_batch_options(*cmd, o->batch);
    cmd->add_option("-o,--output", o->batch.output,
                    "the output file (\"-\", the default, is standard "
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
