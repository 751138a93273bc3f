// Test helpers for plyfax: temporary directories, whole-file reads and writes, running a built
// tool as a process with its output captured, and PBM images drawn in memory (these last from
// tests/support/bitmap.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "tests/support/bitmap.h"
#include "tests/support/peers.h"
#include "tests/support/run_tool.h"

namespace plyfax_test {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ToolRun = testing_support::ToolResult;

// Runs `program` with `args` in `cwd`, standard input from `stdin_path`; standard output is
// captured unless `stdout_path` names where it goes.
ToolRun run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& stdin_path = "/dev/null",
            const std::string& stdout_path = "");

// Makes the fax data file `name` in `cwd` of `pages` with `plyfax` frompbm and `options` (for
// its header), by way of the PBM stream NAME.pbm there; the run of frompbm.
ToolRun frompbm_fax(const std::string& plyfax, const std::string& cwd, const std::string& name,
                    const std::vector<testing_support::Bitmap>& pages,
                    const std::vector<std::string>& options = {});

// Whether `part` stands anywhere in `text`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using testing_support::Bitmap;

// A page that exercises the long codes too: an all-black row, a row of alternating pixels, a
// row black but for its ends, and text. libtiff (4.5) cannot decode a row of alternating pixels
// that starts black: with the white run of 0 in front it has 1729 runs, one more than its run
// buffer holds ("Fax3Decode1D: Buffer overflow"); pages for it start the stripes white.
Bitmap hard_page(int height, unsigned seed, bool stripes_start_black = true);

// The images are the wanted ones: as many, and each of the same size and pixels.
inline void expect_same(const std::vector<Bitmap>& got, const std::vector<Bitmap>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].height, want[i].height);
        EXPECT_TRUE(got[i].bits == want[i].bits);
    }
}

// The images of the PDF `pdf` (a name in `cwd`), in order, through poppler's pdfimages -png and
// netpbm's pngtopnm. `trouble` tells what went wrong (a tool that failed, a PNG that is not one
// image), empty when nothing did; `pdfimages_err` is what pdfimages said on standard error.
struct PdfImages {
    std::vector<Bitmap> images;
    std::string pdfimages_err;
    std::string trouble;
};
PdfImages pdf_images(const std::string& cwd, const std::string& pdf);

// A command line as one string, for SCOPED_TRACE.
std::string line_of(const std::vector<std::string>& args);

// A command line that must fail, and a piece of what it says on standard error.
struct Refusal {
    std::vector<std::string> args;
    const char* err;
};

// Runs each case through `run` and expects status 2 (exit_failure), its message, nothing on
// standard output, and the entries of `dir` as they were before: nothing made, no temporary file
// left.
void expect_refused(const std::function<ToolRun(const std::vector<std::string>&)>& run,
                    const std::vector<Refusal>& cases, const TempDir& dir);

// The programs pdf_images and the PDF checks run: a test that needs them skips without them,
// or fails under scripts/test.sh.
#define REQUIRE_PDF_PEERS()            \
    PLYJOIN_REQUIRE_PEER("pdfimages"); \
    PLYJOIN_REQUIRE_PEER("pdfinfo");   \
    PLYJOIN_REQUIRE_PEER("pngtopnm");  \
    PLYJOIN_REQUIRE_PEER("qpdf")

using testing_support::centre_on_fax_line;
using testing_support::draw_page;
using testing_support::parse_p4_stream;
using testing_support::to_p1;
using testing_support::to_p4;

}  // namespace plyfax_test
