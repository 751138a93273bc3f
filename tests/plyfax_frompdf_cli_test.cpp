// plyfax frompdf as a process, on PDFs made by independent tools (img2pdf and libtiff's
// tiff2pdf, from Group 4 and Group 3 TIFFs, either photometric sense) and by topdf: every page
// comes back as the pixels it was made of, at the resolution its image has on the page; every
// other kind of page is refused, naming the page and what it holds, with a command line that
// converts it; and no other command loads the PDF library.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::contains;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

// The one strip of the first page of a TIFF file, as it stands in the file.
std::string raw_strip(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr || TIFFNumberOfStrips(tif) != 1) {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
        return "";
    }
    std::string raw(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)), '\0');
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// A PDF of one page, 1728 pixels at 204 per inch across and `rows` at 196 per inch down,
// drawing one image of `data` with the filter parameters `parms` and the image dictionary's
// further entries `more`.
std::string pdf_of_image(const std::string& data, long rows, const std::string& parms,
                         const std::string& more) {
    char size[64];
    std::snprintf(size, sizeof size, "609.8824 %.4f", static_cast<double>(rows) * 72 / 196);
    const std::string draw = std::string("q ") + size + " 0 0 cm /Im0 Do Q\n";
    const std::string h(size);
    const std::string height = h.substr(h.find(' ') + 1);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 609.8824 " + height +
            "] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "endstream",
        "<< /Type /XObject /Subtype /Image /Width 1728 /Height " + std::to_string(rows) +
            " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms "
            "<< /Columns 1728 " +
            parms + " >> " + more + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
            data + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    return pdf + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
}

Bitmap inverted(Bitmap b) {
    for (std::uint8_t& byte : b.bits) {
        byte = static_cast<std::uint8_t>(~byte);
    }
    return b;
}

class PlyfaxFrompdf : public ::testing::Test {
  protected:
    ToolRun plyfax(const std::vector<std::string>& args) {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path());
    }
    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        return plyfax_test::run(program, args, dir.path());
    }
    ToolRun shell(const std::string& line) { return tool("sh", {"-c", line}); }
    std::string file(const std::string& name) { return dir.file(name); }

    // The pages of `fax` as topbm draws them.
    std::vector<Bitmap> pages_of(const std::string& fax) {
        ToolRun drawn = plyfax({"topbm", fax});
        EXPECT_EQ(drawn.status, 0) << drawn.err;
        return plyfax_test::parse_p4_stream(drawn.out);
    }

    std::string header_line(const std::string& fax) {
        ToolRun info = plyfax({"info", fax});
        return info.out.substr(0, info.out.find('\n'));
    }

    plyfax_test::TempDir dir;
};

TEST_F(PlyfaxFrompdf, PdfsOfIndependentToolsGiveThePixels) {
    PLYJOIN_REQUIRE_PEER("tiffcp");
    PLYJOIN_REQUIRE_PEER("tiff2pdf");
    PLYJOIN_REQUIRE_PEER("img2pdf");
    PLYJOIN_REQUIRE_PEER("pnmtotiff");
    const std::vector<Bitmap> pages = {plyfax_test::hard_page(150, 71, false),
                                       plyfax_test::draw_page(1728, 90, 72)};
    write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(pages[1]));
    for (bool fine : {false, true}) {
        SCOPED_TRACE(fine ? "Fine" : "Normal");
        ASSERT_EQ(plyfax({"frompbm", "in.pbm", fine ? "--fine" : "--normal", "-o", "a.fax"}).status,
                  0);
        ASSERT_EQ(plyfax({"totiff", "a.fax", "-o", "g3.tif"}).status, 0);
        ASSERT_EQ(tool("tiffcp", {"-c", "g4", "g3.tif", "g4.tif"}).status, 0);
        ASSERT_EQ(tool("tiffcp", {"-c", "g3:2d", "g3.tif", "g32d.tif"}).status, 0);
        const std::vector<std::string> makers = {
            "img2pdf -o p.pdf g4.tif",
            "tiff2pdf -o p.pdf g4.tif",
            "tiff2pdf -o p.pdf g3.tif",
            "tiff2pdf -o p.pdf g32d.tif",
            std::string(PLYFAX_PATH) + " topdf a.fax -o p.pdf",
            std::string(PLYFAX_PATH) + " topdf --g4 a.fax -o p.pdf",
            // Scaled onto other paper: the resolution is the image's size as drawn.
            std::string(PLYFAX_PATH) + " topdf --g4 --paper letter a.fax -o p.pdf",
        };
        for (const std::string& maker : makers) {
            SCOPED_TRACE(maker);
            ToolRun made = shell(maker + " 2>&1");
            ASSERT_EQ(made.status, 0) << made.out;
            ToolRun read = plyfax({"frompdf", "p.pdf", "-o", "b.fax"});
            ASSERT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.err, "");
            plyfax_test::expect_same(pages_of("b.fax"), pages);
            // The resolution the page gives the image; the same file when it is ours.
            EXPECT_EQ(header_line("b.fax").substr(9, 30), header_line("a.fax").substr(9, 30));
            EXPECT_TRUE(read_file(file("b.fax")) == read_file(file("a.fax")));
        }
    }
    // An inverted image (pnmtotiff -minisblack: tiff2pdf writes /BlackIs1 true) gives the
    // pixels it shows.
    ASSERT_EQ(plyfax({"frompbm", "in.pbm", "-o", "a.fax"}).status, 0);
    ASSERT_EQ(shell("pnmtotiff -g4 -minisblack in.pbm > inverted.tif 2>/dev/null && "
                    "tiff2pdf -o p.pdf inverted.tif && grep -a -c '/BlackIs1 true' p.pdf")
                  .status,
              0);
    ASSERT_EQ(plyfax({"frompdf", "p.pdf", "--normal", "-o", "b.fax"}).status, 0);
    plyfax_test::expect_same(pages_of("b.fax"), pages);
}

TEST_F(PlyfaxFrompdf, SeveralInputsMakeOneFileAndTheOptionsOverride) {
    const std::vector<Bitmap> pages = {plyfax_test::draw_page(1728, 60, 81),
                                       plyfax_test::draw_page(1728, 40, 82)};
    write_file(file("one.pbm"), plyfax_test::to_p4(pages[0]));
    write_file(file("two.pbm"), plyfax_test::to_p4(pages[1]));
    ASSERT_EQ(plyfax({"frompbm", "one.pbm", "--fine", "-o", "one.fax"}).status, 0);
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "--fine", "-o", "two.fax"}).status, 0);
    ASSERT_EQ(plyfax({"topdf", "one.fax", "-o", "one.pdf"}).status, 0);
    ASSERT_EQ(plyfax({"topdf", "--g4", "two.fax", "-o", "two.pdf"}).status, 0);
    ToolRun read = plyfax_test::run(PLYFAX_PATH,
                                    {"frompdf", "one.pdf", "-", "--normal", "--b4", "-o", "b.fax"},
                                    dir.path(), file("two.pdf"));
    ASSERT_EQ(read.status, 0) << read.err;
    plyfax_test::expect_same(pages_of("b.fax"), pages);
    EXPECT_TRUE(contains(header_line("b.fax"), "Normal resolution, B4 paper"));
}

TEST_F(PlyfaxFrompdf, OtherPagesAreRefusedWithTheCommandThatConvertsThem) {
    PLYJOIN_REQUIRE_PEER("img2pdf");
    PLYJOIN_REQUIRE_PEER("gs");
    PLYJOIN_REQUIRE_PEER("pdftoppm");
    write_file(file("page.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, 400, 91)));
    ASSERT_EQ(plyfax({"frompbm", "page.pbm", "-o", "a.fax"}).status, 0);
    ASSERT_EQ(shell("pamscale -width 300 page.pbm | pamtopnm > small.pgm && "
                    "pnmtojpeg small.pgm > s.jpg && pnmtopng small.pgm > s.png && "
                    "img2pdf -o jpeg.pdf s.jpg && img2pdf -o png.pdf s.png && "
                    "pamcut -width 1000 page.pbm | pnmtotiff -g4 > narrow.tif && "
                    "img2pdf -o narrow.pdf narrow.tif && "
                    "echo '/Times-Roman findfont 20 scalefont setfont 72 720 moveto (Fax) show "
                    "showpage' | gs -q -sDEVICE=pdfwrite -o text.pdf - && "
                    "rm small.pgm s.jpg s.png narrow.tif 2>&1")
                  .status,
              0);
    ASSERT_EQ(plyfax({"topdf", "a.fax", "-o", "fax.pdf"}).status, 0);
    const std::string hint = "A fax page can be made of it with poppler's renderer:\n  pdftoppm";
    const std::vector<plyfax_test::Refusal> cases = {
        {{"frompdf", "jpeg.pdf", "-o", "x.fax"}, "plyfax: jpeg.pdf: page 1 holds a JPEG image"},
        {{"frompdf", "fax.pdf", "png.pdf", "-o", "x.fax"},
         "plyfax: png.pdf: page 1 holds a Flate-compressed image"},
        {{"frompdf", "narrow.pdf", "-o", "x.fax"}, "1000 pixels wide, where a fax line is 1728"},
        {{"frompdf", "text.pdf", "-o", "x.fax"}, "plyfax: text.pdf: page 1 holds text"},
        {{"frompdf", "jpeg.pdf", "-o", "x.fax"}, hint.c_str()},
        {{"frompdf", "a.fax", "-o", "x.fax"}, "plyfax: a.fax: not a PDF file"},
        {{"frompdf", "missing.pdf", "-o", "x.fax"}, "plyfax: missing.pdf: No such file"},
        {{"frompdf", "fax.pdf"}, "frompdf needs an output file"},
        {{"frompdf", "-o", "x.fax"}, "IN.pdf is required"},
        {{"frompdf", "fax.pdf", "-o", "fax.pdf"}, "fax.pdf"},
    };
    plyfax_test::expect_refused(
        [this](const std::vector<std::string>& args) { return plyfax(args); }, cases, dir);
    // The command offered makes the fax page.
    ToolRun refused = plyfax({"frompdf", "jpeg.pdf", "-o", "x.fax"});
    const std::size_t at = refused.err.find("pdftoppm");
    ASSERT_NE(at, std::string::npos);
    const std::string line = refused.err.substr(at, refused.err.find('\n', at) - at);
    ToolRun converted = shell("export PATH=" + std::string(PLYFAX_DIR) + ":$PATH; " + line);
    EXPECT_EQ(converted.status, 0) << line << "\n" << converted.err;
    EXPECT_TRUE(contains(plyfax({"info", "x.fax"}).out, "1 page"));
}

// Every form of CCITT data the decode parameters can describe, as libtiff writes it: Group 4,
// 1-D and 2-D with EOLs (and with fill before them), either sense of black; and a form that is
// not read (1-D without EOLs, not byte-aligned) refused with its parameters named.
TEST_F(PlyfaxFrompdf, EveryCodingAndSenseTheParametersName) {
    PLYJOIN_REQUIRE_PEER("tiffcp");
    const Bitmap page = plyfax_test::hard_page(160, 75, false);
    write_file(file("in.pbm"), plyfax_test::to_p4(page));
    ASSERT_EQ(plyfax({"frompbm", "in.pbm", "--fine", "-o", "a.fax"}).status, 0);
    ASSERT_EQ(plyfax({"totiff", "a.fax", "-o", "a.tif"}).status, 0);
    struct Case {
        const char* coding;  // tiffcp's -c
        const char* parms;
        const char* more;
        bool inverted;
    };
    const Case cases[] = {
        {"g4", "/K -1", "", false},
        {"g3:1d", "/K 0 /EndOfLine true", "", false},
        {"g3:2d", "/K 4 /EndOfLine true", "", false},
        {"g3:2d:fill", "/K 4 /EndOfLine true /EncodedByteAlign true", "", false},
        {"g4", "/K -1 /BlackIs1 true", "", true},
        {"g4", "/K -1", "/Decode [1 0]", true},
        {"g4", "/K -1 /BlackIs1 true", "/Decode [1 0]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.coding) + " " + c.parms + " " + c.more);
        ASSERT_EQ(
            tool("tiffcp", {"-c", c.coding, "-f", "msb2lsb", "-r", "100000", "a.tif", "c.tif"})
                .status,
            0);
        const std::string data = raw_strip(file("c.tif"));
        ASSERT_FALSE(data.empty());
        write_file(file("p.pdf"), pdf_of_image(data, page.height, c.parms, c.more));
        ToolRun read = plyfax({"frompdf", "p.pdf", "-o", "b.fax"});
        ASSERT_EQ(read.status, 0) << read.err;
        plyfax_test::expect_same(pages_of("b.fax"), {c.inverted ? inverted(page) : page});
        EXPECT_TRUE(contains(header_line("b.fax"), "Fine resolution"));
    }
    ASSERT_EQ(tool("tiffcp", {"-c", "g3:1d", "-f", "msb2lsb", "a.tif", "c.tif"}).status, 0);
    write_file(file("p.pdf"), pdf_of_image(raw_strip(file("c.tif")), page.height, "/K 0", ""));
    std::remove(file("b.fax").c_str());
    ToolRun refused = plyfax({"frompdf", "p.pdf", "-o", "b.fax"});
    EXPECT_EQ(refused.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(refused.err,
                         "page 1 holds a fax image in a form plyfax does not read "
                         "(/K 0, no EOLs)"))
        << refused.err;
    EXPECT_FALSE(plyfax_test::file_exists(file("b.fax")));
}

// A command that reads or writes no PDF does not load libqpdf or what it depends on.
TEST_F(PlyfaxFrompdf, OnlyFrompdfLoadsThePdfLibrary) {
    PLYJOIN_REQUIRE_PEER("ldd");
    ToolRun libraries = tool("ldd", {PLYFAX_PATH});
    ASSERT_EQ(libraries.status, 0) << libraries.err;
    EXPECT_FALSE(contains(libraries.out, "libqpdf")) << libraries.out;
    EXPECT_FALSE(contains(libraries.out, "gnutls")) << libraries.out;
}

}  // namespace
