// plyfax topdf as a process, read back by poppler's tools and checked by qpdf: every page's
// pixels are topbm's, the pages have the size of their lines, a page renders, the same bytes
// come out whatever the input is read from, damage is told but shown, and every error names
// its file, gives status 2 and leaves no output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

using plyfax_test::contains;

double number_after(const std::string& text, const std::string& key, std::size_t from = 0) {
    const std::size_t at = text.find(key, from);
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The width and height in a PNG's IHDR chunk.
std::pair<double, double> png_size(const std::string& png) {
    auto be32 = [&png](std::size_t at) {
        return (static_cast<long>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<long>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<long>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<long>(static_cast<unsigned char>(png[at + 3]));
    };
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0 || png.compare(12, 4, "IHDR") != 0) {
        return {-1.0, -1.0};
    }
    return {static_cast<double>(be32(16)), static_cast<double>(be32(20))};
}

class PlyfaxTopdf : public ::testing::Test {
  protected:
    ToolRun plyfax(const std::vector<std::string>& args, const std::string& in = "/dev/null",
                   const std::string& out = "") {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path(), in, out);
    }
    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        return plyfax_test::run(program, args, dir.path());
    }
    std::string file(const std::string& name) { return dir.file(name); }

    // a.fax from the pages, at the resolution.
    void make_fax(const std::vector<Bitmap>& pages, bool fine) {
        std::string pbm;
        for (const Bitmap& p : pages) {
            pbm += plyfax_test::to_p4(p);
        }
        write_file(file("pages.pbm"), pbm);
        ToolRun made =
            plyfax({"frompbm", "pages.pbm", "-o", "a.fax", fine ? "--fine" : "--normal"});
        ASSERT_EQ(made.status, plyfax::exit_ok) << made.err;
    }

    // Every image of `pdf` through pdfimages -png and pngtopnm.
    std::vector<Bitmap> images(const std::string& pdf) {
        const plyfax_test::PdfImages got = plyfax_test::pdf_images(dir.path(), pdf);
        EXPECT_EQ(got.trouble, "");
        EXPECT_EQ(got.pdfimages_err, "");  // poppler tells decoding trouble here
        return got.images;
    }

    plyfax_test::TempDir dir;
};

TEST_F(PlyfaxTopdf, PagesAreTopbmsPixelsAtTheirSize) {
    REQUIRE_PDF_PEERS();
    const std::vector<Bitmap> pages = {plyfax_test::draw_page(1728, 1143, 1),
                                       plyfax_test::draw_page(1728, 300, 2),
                                       plyfax_test::draw_page(1728, 1, 3)};
    for (bool fine : {false, true}) {
        SCOPED_TRACE(fine ? "Fine" : "Normal");
        make_fax(pages, fine);
        ToolRun made = plyfax({"topdf", "a.fax", "-o", "a.pdf"});
        ASSERT_EQ(made.status, plyfax::exit_ok) << made.err;
        EXPECT_EQ(made.out + made.err, "");

        ToolRun pbm = plyfax({"topbm", "a.fax"});
        ASSERT_EQ(pbm.status, 0) << pbm.err;
        const std::vector<Bitmap> want = plyfax_test::parse_p4_stream(pbm.out);
        plyfax_test::expect_same(images("a.pdf"), want);

        // 1728 pixels at 204 per inch across; 98 or 196 lines an inch down. pdfinfo rounds
        // to three decimals.
        ToolRun info = tool("pdfinfo", {"-f", "1", "-l", "3", "a.pdf"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(number_after(info.out, "Pages:"), 3);
        const double lpi = fine ? 196 : 98;
        for (int p = 1; p <= 3; ++p) {
            const std::string key = "Page    " + std::to_string(p) + " size:";
            const std::size_t at = info.out.find(key);
            ASSERT_NE(at, std::string::npos) << info.out;
            EXPECT_NEAR(number_after(info.out, key), 609.882, 0.001);
            EXPECT_NEAR(number_after(info.out, "x", at), pages[p - 1].height * 72 / lpi, 0.001);
        }
        if (!fine) {
            // An A4 page's 1143 Normal lines make an A4 page (297 mm, 841.89 pt) to within
            // three lines: T.4 has 3.85 lines a mm, 97.8 an inch.
            EXPECT_NEAR(number_after(info.out, "x", info.out.find("Page    1 size:")), 841.89,
                        3 * 72 / 98.0);
        }
        ToolRun check = tool("qpdf", {"--check", "a.pdf"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
}

TEST_F(PlyfaxTopdf, APageRendersAtItsShape) {
    PLYJOIN_REQUIRE_PEER("pdftoppm");
    make_fax({plyfax_test::draw_page(1728, 1143, 4)}, false);
    ASSERT_EQ(plyfax({"topdf", "a.fax", "-o", "a.pdf"}).status, plyfax::exit_ok);
    ToolRun render = tool("pdftoppm", {"-png", "-r", "50", "-f", "1", "-l", "1", "a.pdf", "page"});
    ASSERT_EQ(render.status, plyfax::exit_ok) << render.err;
    EXPECT_EQ(render.err, "");
    // 8.47 by 11.66 inches at 50 per inch, to a pixel: not squashed to half its height.
    const auto [width, height] = png_size(read_file(file("page-1.png")));
    EXPECT_NEAR(width, 423.5, 1);
    EXPECT_NEAR(height, 583.2, 1);
}

TEST_F(PlyfaxTopdf, SameDocumentFromAFileAPipeAndToStandardOutput) {
    // The same time in each, as two runs a second apart would not have.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    make_fax({plyfax_test::draw_page(1728, 200, 5), plyfax_test::draw_page(1728, 90, 6)}, false);
    ASSERT_EQ(plyfax({"topdf", "a.fax", "-o", "a.pdf"}).status, plyfax::exit_ok);
    const std::string pdf = read_file(file("a.pdf"));
    ASSERT_EQ(pdf.compare(0, 5, "%PDF-"), 0);

    ToolRun from_stdin = plyfax({"topdf", "-o", "b.pdf"}, file("a.fax"));
    EXPECT_EQ(from_stdin.status, plyfax::exit_ok) << from_stdin.err;
    EXPECT_TRUE(read_file(file("b.pdf")) == pdf);

    ToolRun to_stdout = plyfax({"topdf", "a.fax", "-o", "-"});
    EXPECT_EQ(to_stdout.status, plyfax::exit_ok) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == pdf);

    // A pipe: the shell's cat feeding standard input.
    ToolRun piped = plyfax_test::run("sh", {"-c", "cat a.fax | '" PLYFAX_PATH "' topdf - -o c.pdf"},
                                     dir.path());
    EXPECT_EQ(piped.status, plyfax::exit_ok) << piped.err;
    EXPECT_TRUE(read_file(file("c.pdf")) == pdf);
}

TEST_F(PlyfaxTopdf, DamageIsToldAndThePagesStillShow) {
    REQUIRE_PDF_PEERS();
    make_fax({plyfax_test::draw_page(1728, 200, 7), plyfax_test::draw_page(1728, 100, 8)}, false);
    std::string fax = read_file(file("a.fax"));
    fax[fax.size() / 4] = '\x5A';  // noise in page 1
    fax.resize(fax.size() - 600);  // page 2 cut off
    write_file(file("a.fax"), fax);
    ToolRun made = plyfax({"topdf", "a.fax", "-o", "a.pdf"});
    EXPECT_EQ(made.status, plyfax::exit_damage) << made.err;
    EXPECT_TRUE(contains(made.err, "plyfax: a.fax: page 1: ")) << made.err;
    EXPECT_TRUE(contains(made.err, "plyfax: a.fax: page 2 is unfinished")) << made.err;
    ToolRun info = plyfax({"info", "a.fax"});
    ToolRun pdfinfo = tool("pdfinfo", {"-f", "1", "-l", "2", "a.pdf"});
    ASSERT_EQ(pdfinfo.status, 0) << pdfinfo.err;
    EXPECT_EQ(number_after(pdfinfo.out, "Pages:"), 2);
    const long lines2 = static_cast<long>(number_after(info.out, "page 2: "));
    ASSERT_GT(lines2, 0) << info.out;
    EXPECT_NEAR(number_after(pdfinfo.out, "x", pdfinfo.out.find("Page    2 size:")),
                static_cast<double>(lines2) * 72 / 98, 0.001);
    ToolRun list = tool("pdfimages", {"-list", "a.pdf"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(contains(list.out, "   1     0 image    1728   200  gray")) << list.out;
    const std::string rows2 = std::to_string(lines2);
    EXPECT_TRUE(
        contains(list.out, "   2     1 image    1728" + std::string(6 - rows2.size(), ' ') + rows2))
        << list.out;
    ToolRun check = tool("qpdf", {"--check", "a.pdf"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// The share of pixels in which two pages differ, over the part they share; 1 when their sizes
// differ by more than a renderer's rounding of the page size (2 pixels).
double differing_share(const Bitmap& a, const Bitmap& b) {
    if (std::abs(a.width - b.width) > 2 || std::abs(a.height - b.height) > 2) {
        return 1;
    }
    const int width = std::min(a.width, b.width);
    const int height = std::min(a.height, b.height);
    auto pixel = [](const Bitmap& m, int x, int y) {
        return (m.bits[static_cast<std::size_t>(y) * m.row_bytes() + x / 8] >> (7 - x % 8)) & 1;
    };
    long differ = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            differ += pixel(a, x, y) != pixel(b, x, y) ? 1 : 0;
        }
    }
    return static_cast<double>(differ) / (static_cast<double>(width) * height);
}

double black_share(const Bitmap& m) {
    long black = 0;
    for (std::uint8_t byte : m.bits) {
        black += __builtin_popcount(byte);
    }
    return static_cast<double>(black) / (static_cast<double>(m.row_bytes()) * 8 * m.height);
}

// A page with bad lines is drawn by mupdf, poppler and ghostscript as topbm shows it: drawn at
// the page's own size, each renderer's picture is topbm's but for its scaling's rounding at the
// edges of the marks (poppler's black-and-white output moves some by a pixel), and has as much
// black, not black or noise below the bad line.
TEST_F(PlyfaxTopdf, EveryRendererDrawsADamagedPageAsTopbmDoes) {
    PLYJOIN_REQUIRE_PEER("pdftoppm");
    PLYJOIN_REQUIRE_PEER("mutool");
    PLYJOIN_REQUIRE_PEER("gs");
    // Text-like pages: a row of alternating pixels would not survive any renderer's scaling.
    make_fax({plyfax_test::draw_page(1728, 600, 11), plyfax_test::draw_page(1728, 300, 12)},
             true);
    std::string fax = read_file(file("a.fax"));
    fax[fax.size() / 5] = '\x5A';  // noise in page 1
    fax[fax.size() / 5 + 1] = '\x3C';
    write_file(file("a.fax"), fax);
    ToolRun made = plyfax({"topdf", "a.fax", "-o", "a.pdf"});
    ASSERT_EQ(made.status, plyfax::exit_damage) << made.err;
    EXPECT_TRUE(contains(made.err, "plyfax: a.fax: page 1: coded again from the rows as decoded"))
        << made.err;
    ASSERT_EQ(plyfax({"topbm", "a.fax", "-o", "a.pbm"}).status, plyfax::exit_damage);
    const std::vector<Bitmap> want = plyfax_test::parse_p4_stream(read_file(file("a.pbm")));
    ASSERT_EQ(want.size(), 2u);

    struct Renderer {
        const char* program;
        std::vector<std::string> args;
        const char* output;
    };
    const Renderer renderers[] = {
        {"pdftoppm", {"-mono", "-scale-to-x", "1728", "-scale-to-y", "600", "-f", "1", "-l", "1", "a.pdf", "p"},
         "p-1.pbm"},
        {"mutool", {"draw", "-q", "-f", "-w", "1728", "-h", "600", "-c", "mono", "-o", "m.pbm", "a.pdf",
                    "1"},
         "m.pbm"},
        {"gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r204x196",
                "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=g.pbm", "a.pdf"},
         "g.pbm"},
    };
    for (const Renderer& r : renderers) {
        SCOPED_TRACE(r.program);
        ToolRun drawn = tool(r.program, r.args);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const std::vector<Bitmap> got = plyfax_test::parse_p4_stream(read_file(file(r.output)));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_LT(differing_share(got[0], want[0]), 0.1);
        EXPECT_NEAR(black_share(got[0]), black_share(want[0]), 0.01);
    }
}

// --g4 codes every page as Group 4, read back by pdfimages as topbm's pixels, in fewer bytes;
// --paper makes every page that paper; the document tells its producer and, from
// SOURCE_DATE_EPOCH, its date, so that two runs give the same bytes.
TEST_F(PlyfaxTopdf, Group4PaperAndProvenance) {
    REQUIRE_PDF_PEERS();
    make_fax({plyfax_test::hard_page(300, 21, false), plyfax_test::draw_page(1728, 200, 22)},
             false);
    ASSERT_EQ(plyfax({"topbm", "a.fax", "-o", "a.pbm"}).status, plyfax::exit_ok);
    const std::vector<Bitmap> want = plyfax_test::parse_p4_stream(read_file(file("a.pbm")));
    const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
    ASSERT_EQ(tool("env", {epoch, PLYFAX_PATH, "topdf", "a.fax", "-o", "t4.pdf"}).status, 0);
    ASSERT_EQ(tool("env", {epoch, PLYFAX_PATH, "topdf", "--g4", "a.fax", "-o", "g4.pdf"}).status,
              0);
    ASSERT_EQ(tool("env", {epoch, PLYFAX_PATH, "topdf", "--g4", "a.fax", "-o", "again.pdf"})
                  .status,
              0);
    EXPECT_TRUE(read_file(file("g4.pdf")) == read_file(file("again.pdf")));
    EXPECT_LT(read_file(file("g4.pdf")).size(), read_file(file("t4.pdf")).size());
    plyfax_test::expect_same(images("g4.pdf"), want);
    EXPECT_TRUE(contains(read_file(file("g4.pdf")), "/K -1 "));
    ToolRun check = tool("qpdf", {"--check", "g4.pdf"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    ToolRun info = tool("pdfinfo", {"g4.pdf"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "Producer:        plyfax ")) << info.out;
    EXPECT_TRUE(contains(info.out, "CreationDate:    Tue Nov 14 22:13:20 2023 UTC")) << info.out;

    struct Paper {
        const char* name;
        const char* size;  // as pdfinfo tells it
    };
    for (const Paper& p : {Paper{"a4", "595.276 x 841.89 pts (A4)"},
                           Paper{"letter", "612 x 792 pts (letter)"},
                           Paper{"b4", "708.661 x 1000.63 pts"}}) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(plyfax({"topdf", "a.fax", "--paper", p.name, "-o", "p.pdf"}).status, 0);
        ToolRun sizes = tool("pdfinfo", {"-f", "1", "-l", "2", "p.pdf"});
        EXPECT_TRUE(contains(sizes.out, std::string("Page    1 size:  ") + p.size)) << sizes.out;
        EXPECT_TRUE(contains(sizes.out, std::string("Page    2 size:  ") + p.size)) << sizes.out;
        plyfax_test::expect_same(images("p.pdf"), want);
    }
    for (const char* command : {"topdf", "totiff"}) {
        ToolRun soon = tool("env", {"SOURCE_DATE_EPOCH=soon", PLYFAX_PATH, command, "a.fax", "-o",
                                    "soon.out"});
        EXPECT_EQ(soon.status, plyfax::exit_failure);
        EXPECT_EQ(soon.err, "plyfax: SOURCE_DATE_EPOCH: not a number of seconds since 1970: "
                            "'soon'\n");
        EXPECT_FALSE(plyfax_test::file_exists(file("soon.out")));
    }
    ToolRun bad = plyfax({"topdf", "a.fax", "--paper", "a5", "-o", "p.pdf"});
    EXPECT_EQ(bad.status, plyfax::exit_usage);
}

TEST_F(PlyfaxTopdf, ErrorsNameTheFileAndLeaveNoOutput) {
    make_fax({plyfax_test::draw_page(1728, 50, 9)}, false);
    write_file(file("empty.fax"), std::string("SF\x01\x00", 4) + std::string(12, '\0'));
    write_file(file("page.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, 5, 1)));
    write_file(file("old.pdf"), "old");
    ASSERT_EQ(::symlink("a.fax", file("link.fax").c_str()), 0);
    const std::vector<plyfax_test::Refusal> cases = {
        // Command line
        {{"topdf", "a.fax"}, "plyfax: topdf needs an output file: -o OUT.pdf\nTry 'plyfax topdf"},
        {{"topdf", "a.fax", "-o", ""}, "needs a file name"},
        {{"topdf", "a.fax", "b.fax", "-o", "x.pdf"}, "topdf takes one FILE; -d DIR takes several"},
        // Inputs
        {{"topdf", "missing.fax", "-o", "x.pdf"}, "plyfax: missing.fax: No such file or directory"},
        {{"topdf", "page.pbm", "-o", "x.pdf"}, "plyfax: page.pbm: not fax data"},
        {{"topdf", "page.pbm", "-o", "old.pdf"}, "plyfax: page.pbm: not fax data"},
        {{"topdf", "empty.fax", "-o", "x.pdf"}, "plyfax: empty.fax: no pages"},
        {{"topdf", "-o", "x.pdf"}, "plyfax: standard input: not fax data"},
        // Outputs
        {{"topdf", "a.fax", "-o", "nodir/x.pdf"},
         "plyfax: nodir/x.pdf: cannot create a file in nodir"},
        {{"topdf", "a.fax", "-o", "."}, "plyfax: .: is a directory"},
        {{"topdf", "a.fax", "-o", "/dev/full"}, "plyfax: /dev/full: write error: No space left"},
        {{"topdf", "a.fax", "-o", "a.fax"},
         "plyfax: a.fax: the output is the same file as the input"},
        {{"topdf", "link.fax", "-o", "a.fax"}, "the output is the same file as the input"},
    };
    const std::string fax = read_file(file("a.fax"));
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    EXPECT_EQ(read_file(file("old.pdf")), "old");
    EXPECT_TRUE(read_file(file("a.fax")) == fax);
}

}  // namespace
