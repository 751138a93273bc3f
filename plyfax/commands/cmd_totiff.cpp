// plyfax totiff: a fax data file as a multi-page TIFF Class F file, each page's T.4 data
// copied into its strip unchanged from the EOL before its first line on.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/t4_pages.h"
#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/tiff_out.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"
#include "plyfax/formats/g4_pages.h"
#include "plyfax/formats/provenance.h"
#include "plyfax/formats/tiff_out.h"

namespace plyfax {

namespace {

struct TotiffOptions {
    BatchOptions batch;
    bool g4 = false;
};

// Sends page `p`'s data, read from `fd` through `piece`, to its strip. A strip begins with one
// whole EOL and then the page's first line, wherever in a byte the page's bits begin: a reader
// takes one EOL before each row. A failed or short read throws ToolError (the input's).
void add_strip(int fd, const PageSummary& p, TiffWriter& tiff, std::vector<std::uint8_t>& piece) {
    const T4AlignedStart start = t4_aligned_start(p.first_line_bit);
    static constexpr std::uint8_t zeros[2] = {0, 0};
    tiff.add_data(zeros, static_cast<std::size_t>(start.zero_bytes));
    for (long at = static_cast<long>(start.from); at < p.data_end;) {
        const auto want = static_cast<std::size_t>(
            std::min<long>(static_cast<long>(piece.size()), p.data_end - at));
        read_exactly_at(fd, piece.data(), want, at);
        if (at == start.from) {
            piece[0] = static_cast<std::uint8_t>((piece[0] & start.keep_mask) | start.eol_bit);
        }
        tiff.add_data(piece.data(), want);
        at += static_cast<long>(want);
    }
}

// Every page coded again as Group 4, in order, each given to libtiff as its strip.
void code_pages(const FaxScan& scan, int fd, TiffWriter& tiff) {
    const int count = static_cast<int>(scan.pages.size());
    code_pages_as_g4(scan, fd, true,
                     [&](std::size_t index, long rows, const std::vector<std::uint8_t>& data) {
                         const PageSummary& p = scan.pages[index];
                         try {
                             tiff.begin_page({rows, p.bad.total, p.longest_bad_run,
                                              static_cast<int>(index) + 1, count});
                             tiff.add_data(data.data(), data.size());
                             tiff.end_page();
                         } catch (const OutputError&) {
                             throw;
                         } catch (const ToolError& e) {
                             throw OutputError(e.what());
                         }
                     });
}

// Every page's data as it stands, read by its offsets.
void copy_pages(const FaxScan& scan, int fd, TiffWriter& tiff) {
    std::vector<std::uint8_t> piece(64 * 1024);
    const int count = static_cast<int>(scan.pages.size());
    for (int i = 0; i < count; ++i) {
        const PageSummary& p = scan.pages[static_cast<std::size_t>(i)];
        tiff.begin_page({p.lines, p.bad.total, p.longest_bad_run, i + 1, count});
        add_strip(fd, p, tiff, piece);
        tiff.end_page();
    }
}

int convert_totiff(const TotiffOptions& o, const std::string& date, const std::string& file,
                   const std::string& output, long& page_count) {
    if (output == "-") {
        return usage_error("totiff cannot write a TIFF file to standard output", "totiff");
    }
    const std::string name = input_name(file);
    return report_failures(name, output, [&] {
        struct stat st = {};
        if (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // libtiff goes back to fill in offsets: it needs a file it can seek in.
            throw OutputError("not a regular file; a TIFF file cannot be written there");
        }
        refuse_outputs_that_are_inputs({output}, {file});
        // The page bytes are read by their offsets after the walk: a pipe is kept in a file.
        Input in(file, InputAccess::rewind, InputKind::fax);
        const FaxScan scan = index_pages(in);
        require_pages(scan);
        page_count = static_cast<long>(scan.pages.size());
        const int fd = in.fd();
        OutputFile out(output);
        TiffWriter tiff(out.release_fd(), output, scan.info.resolution == resolution_fine, o.g4,
                        producer_name(), date);
        if (o.g4) {
            code_pages(scan, fd, tiff);
        } else {
            copy_pages(scan, fd, tiff);
        }
        tiff.close();
        out.commit();
        return report_damage(name, scan.pages);
    });
}

int run_totiff(const TotiffOptions& o) {
    std::string date;
    try {
        date = tiff_date(output_time());
    } catch (const ToolError& e) {
        complain("SOURCE_DATE_EPOCH", e.what());
        return exit_failure;
    }
    return run_conversions(o.batch, "totiff", ".tif", true,
                           [&o, &date](const std::string& in, const std::string& out,
                                       long& pages) {
                               return convert_totiff(o, date, in, out, pages);
                           });
}

}  // namespace

void add_totiff_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<TotiffOptions>();
    CLI::App* cmd =
        app.add_subcommand("totiff", "a multi-page TIFF Class F file, page data unchanged");
    add_batch_options(*cmd, o->batch);
    add_output_option(*cmd, o->batch.output,
                      "the TIFF file to write (required without -d; a regular file)");
    cmd->add_flag("--g4", o->g4,
                  "code every page again as Group 4 (T.6), about half the size");
    cmd->footer(
        "Each page becomes one directory with one strip: Group 3, one-dimensional, 1728 pixels\n"
        "wide, 204 by 98 (Normal) or 196 (Fine) pixels per inch. A page with bad lines gets\n"
        "BadFaxLines, ConsecutiveBadFaxLines and CleanFaxData. --g4 codes every page again\n"
        "from its rows (as topbm shows them) as Group 4 (T.6) instead. Software is plyfax and\n"
        "its version, DateTime the time of the run in UTC, or SOURCE_DATE_EPOCH when set.");
    cmd->callback([o, &context] { context.run = [o] { return run_totiff(*o); }; });
}

}  // namespace plyfax
