// plyfax totiff: a fax data file as a multi-page TIFF Class F file, each page's T.4 data
// copied into its strip unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/tiff_out.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

int convert_totiff(const std::string& file, const std::string& output, long& page_count) {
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
        Input in(file, InputAccess::rewind);
        const FaxScan scan = index_pages(in.stream());
        require_pages(scan);
        page_count = static_cast<long>(scan.pages.size());
        const int fd = ::fileno(in.stream());
        OutputFile out(output);
        TiffWriter tiff(out.release_fd(), output, scan.info.resolution == resolution_fine);
        std::vector<std::uint8_t> piece(64 * 1024);
        const int count = static_cast<int>(scan.pages.size());
        for (int i = 0; i < count; ++i) {
            const PageSummary& p = scan.pages[static_cast<std::size_t>(i)];
            tiff.begin_page({p.lines, p.bad.total, p.longest_bad_run, i + 1, count});
            for (long at = p.data_start; at < p.data_end;) {
                const auto want = static_cast<std::size_t>(
                    std::min<long>(static_cast<long>(piece.size()), p.data_end - at));
                if (::pread(fd, piece.data(), want, at) != static_cast<ssize_t>(want)) {
                    throw ToolError("read error: " + system_message(errno));
                }
                tiff.add_data(piece.data(), want);
                at += static_cast<long>(want);
            }
            tiff.end_page();
        }
        tiff.close();
        out.commit();
        return report_damage(name, scan.pages);
    });
}

}  // namespace

void add_totiff_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<BatchOptions>();
    CLI::App* cmd =
        app.add_subcommand("totiff", "a multi-page TIFF Class F file, page data unchanged");
    add_batch_options(*cmd, *o);
    add_output_option(*cmd, o->output,
                      "the TIFF file to write (required without -d; a regular file)");
    cmd->footer(
        "Each page becomes one directory with one strip: Group 3, one-dimensional, 1728 pixels\n"
        "wide, 204 by 98 (Normal) or 196 (Fine) pixels per inch. A page with bad lines gets\n"
        "BadFaxLines, ConsecutiveBadFaxLines and CleanFaxData.");
    cmd->callback([o, &context] {
        context.run = [o] { return run_conversions(*o, "totiff", ".tif", true, convert_totiff); };
    });
}

}  // namespace plyfax
