// plyfax topdf as a process, read back by poppler's tools and checked by qpdf: every page's
// pixels are topbm's, the pages have the size of their lines, a page renders, the same bytes
// come out whatever the input is read from, damage is told but shown, and every error names
// its file, gives status 2 and leaves no output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
