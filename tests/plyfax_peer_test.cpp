// plyfax against independent tools of the field: netpbm's g3topbm and pbmtog3 (in the stream
// bit order, -reversebits) and libtiff's tiffinfo and tiffcp. Each test is skipped when its peer
// is not installed.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "plyfax_fax_fixtures.h"
#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::hard_page;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

// Each test builds fax data in a temporary directory, runs plyfax and a peer over it, and compares
// decoded pixels or raw bytes. Command-line tools go through the fixture's tool(), while read_tiff
// decodes TIFF pages in this process with libtiff. A fax data file is treated as 16 header bytes
// followed by page data: tests cut the header off with substr(16) to get the bare stream, or put
// header_normal in front of a stream to make a file. Later steps read files that earlier ones
// wrote, so the steps that make them are checked with ASSERT.
const std::string header_normal("SF\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);

// gtest constructs a new fixture for each test, so every test has its own directory and names such
// as a.fax can be reused between tests.
class PlyfaxPeer : public ::testing::Test {
  protected:
    // The tool starts inside dir, so arguments can be bare file names. Calls made in this process,
    // such as read_file or TIFFOpen, need the full path from file() instead.
    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        return plyfax_test::run(program, args, dir.path());
    }
    std::string file(const std::string& name) { return dir.file(name); }
    plyfax_test::TempDir dir;
};

// This stays a macro because a gtest skip returns only from the function it is written in, which
// has to be the test body.
#define REQUIRE_PEER(name) PLYJOIN_REQUIRE_PEER(name)

TEST_F(PlyfaxPeer, G3topbmAgreesOnTheFirstPage) {
    REQUIRE_PEER("g3topbm");
    const Bitmap first = hard_page(200, 21);
    // P4 images written one after another form one stream, and frompbm makes a page of each. The
    // second page is there to show that both readers stop where the first one ends.
    write_file(file("in.pbm"), plyfax_test::to_p4(first) + plyfax_test::to_p4(hard_page(50, 22)));
    ASSERT_EQ(tool(PLYFAX_PATH, {"frompbm", "in.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    // g3topbm expects bare Group 3 data, so the 16 header bytes must go first.
    write_file(file("a.g3"), read_file(file("a.fax")).substr(16));
    ToolRun peer = tool("g3topbm", {"-reversebits", "a.g3"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    ToolRun ours = tool(PLYFAX_PATH, {"topbm", "a.fax", "--page", "1"});
    ASSERT_EQ(ours.status, plyfax::exit_ok) << ours.err;
    std::vector<Bitmap> theirs = plyfax_test::parse_p4_stream(peer.out);
    std::vector<Bitmap> mine = plyfax_test::parse_p4_stream(ours.out);
    ASSERT_EQ(theirs.size(), 1u);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(theirs[0].width, 1728);
    EXPECT_EQ(theirs[0].height, mine[0].height);
    EXPECT_TRUE(theirs[0].bits == mine[0].bits);
    // Agreement alone could come from both decoders making the same mistake, so the result is also
    // held against the page that was drawn.
    EXPECT_TRUE(mine[0].bits == first.bits);
}

TEST_F(PlyfaxPeer, Pbmtog3PageFramedAsFaxDataReadsBack) {
    REQUIRE_PEER("pbmtog3");
    const Bitmap page = hard_page(150, 31);
    write_file(file("p.pbm"), plyfax_test::to_p4(page));
    ToolRun g3 = tool("pbmtog3", {"-reversebits", "p.pbm"});
    ASSERT_EQ(g3.status, 0) << g3.err;
    // Two such pages one after the other, as a join of two files would hold them.
    write_file(file("g.fax"), header_normal + g3.out + g3.out);
    ToolRun info = tool(PLYFAX_PATH, {"info", "g.fax"});
    EXPECT_EQ(info.status, plyfax::exit_ok) << info.out << info.err;
    // The expected text is one unbroken piece, so an extra page or a bad line reported between
    // these lines fails the test. It also shows that the boundary between the joined pages adds no
    // line to either count of 150.
    EXPECT_NE(
        info.out.find("  2 pages\n  page 1: 150 lines\n  page 2: 150 lines\n  no bad lines\n"),
        std::string::npos)
        << info.out;
    ToolRun back = tool(PLYFAX_PATH, {"topbm", "g.fax"});
    ASSERT_EQ(back.status, plyfax::exit_ok) << back.err;
    std::vector<Bitmap> pages = plyfax_test::parse_p4_stream(back.out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].bits == page.bits);
    EXPECT_TRUE(pages[1].bits == page.bits);
}

// Numeric fields stay 0 when the TIFF lacks the tag. The pixels are packed eight to a byte, so a
// row 1728 wide takes 216 bytes, the layout of Bitmap::bits, and the two can be compared directly.
struct TiffPage {
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 0, fill_order = 0, page = 0, pages = 0;
    std::uint32_t t4_options = 0;
    float x_res = 0, y_res = 0;
    std::vector<std::uint8_t> bits;  // decoded by libtiff
};

// A file that cannot be opened gives an empty list, not a failure, so callers must check the
// number of pages before they index it.
std::vector<TiffPage> read_tiff(const std::string& path) {
    std::vector<TiffPage> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return pages;
    }
    // TIFFOpen has already read the first directory, so the page is handled before
    // TIFFReadDirectory moves on. That call returns 0 after the last page.
    do {
        TiffPage p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        // FillOrder may be absent from a file, and the Defaulted call then supplies the standard's
        // default value instead of leaving 0.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &p.fill_order);
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.x_res);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.y_res);
        // The options tag belongs to the Group 3 codec, so pages in other compressions keep 0
        // here.
        if (p.compression == COMPRESSION_CCITTFAX3) {
            TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &p.t4_options);
        }
        const auto line = static_cast<std::size_t>(TIFFScanlineSize(tif));
        p.bits.resize(line * p.height);
        for (std::uint32_t y = 0; y < p.height; ++y) {
            // Rows are read in ascending order, as compressed data has to be. One failed row
            // empties the whole buffer, so a partly decoded page cannot pass for a match.
            if (TIFFReadScanline(tif, p.bits.data() + y * line, y, 0) < 0) {
                p.bits.clear();
                break;
            }
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

TEST_F(PlyfaxPeer, LibtiffToolsReadOurTiffToTheSamePixels) {
    REQUIRE_PEER("tiffinfo");
    REQUIRE_PEER("tiffcp");
    // The outer pages start their stripes white, since libtiff has to decode them here. Three
    // different heights, 120, 70 and 90, would expose pages that were swapped.
    const std::vector<Bitmap> pages = {
        hard_page(120, 41, false), plyfax_test::draw_page(1728, 70, 42), hard_page(90, 43, false)};
    // Only frompbm is told the resolution. totiff gets no such option, so the 98 or 196 lines per
    // inch expected below must come from the fax file's header.
    for (bool fine : {false, true}) {
        SCOPED_TRACE(fine ? "Fine" : "Normal");
        write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(pages[1]) +
                                       plyfax_test::to_p4(pages[2]));
        ASSERT_EQ(
            tool(PLYFAX_PATH, {"frompbm", "in.pbm", "-o", "a.fax", fine ? "--fine" : "--normal"})
                .status,
            0);
        ToolRun made = tool(PLYFAX_PATH, {"totiff", "a.fax", "-o", "a.tif"});
        ASSERT_EQ(made.status, plyfax::exit_ok) << made.err;
        EXPECT_EQ(made.err, "");

        ToolRun check = tool("tiffinfo", {"-D", "a.tif"});
        EXPECT_EQ(check.status, 0);
        EXPECT_EQ(check.err, "");  // libtiff reports decoding trouble here
        // The uncompressed copy gives a second route to the pixels: tiffcp does the fax decoding,
        // and read_tiff then only reads plain rows.
        ToolRun copy = tool("tiffcp", {"-c", "none", "a.tif", "plain.tif"});
        ASSERT_EQ(copy.status, 0) << copy.err;
        EXPECT_EQ(copy.err, "");

        std::vector<TiffPage> ours = read_tiff(file("a.tif"));
        std::vector<TiffPage> plain = read_tiff(file("plain.tif"));
        ASSERT_EQ(ours.size(), 3u);
        ASSERT_EQ(plain.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ours[i].compression, COMPRESSION_CCITTFAX3);
            // Zero means one-dimensional coding, with no uncompressed mode and no fill bits to
            // align the EOLs.
            EXPECT_EQ(ours[i].t4_options, 0u);
            EXPECT_EQ(ours[i].fill_order, FILLORDER_LSB2MSB);
            // TIFF page numbers count from 0, so the three pages carry 0, 1 and 2, each with a
            // total of 3.
            EXPECT_EQ(ours[i].page, i);
            EXPECT_EQ(ours[i].pages, 3);
            EXPECT_EQ(ours[i].x_res, 204.0f);
            EXPECT_EQ(ours[i].y_res, fine ? 196.0f : 98.0f);
            EXPECT_EQ(plain[i].compression, COMPRESSION_NONE);
            EXPECT_EQ(plain[i].width, 1728u);
            EXPECT_EQ(plain[i].height, static_cast<std::uint32_t>(pages[i].height));
            EXPECT_TRUE(plain[i].bits == pages[i].bits);
            EXPECT_TRUE(ours[i].bits == pages[i].bits);
        }
    }
}

TEST_F(PlyfaxPeer, TiffStripsHoldThePageDataUnchanged) {
    // The last page, of alternating pixels, takes more than one of the pieces in which a
    // strip is written (64 KiB).
    Bitmap stripes{1728, 150, std::vector<std::uint8_t>(216 * 150, 0x55)};
    // In the stripes each white and black pair costs 6 + 3 bits, so a row of 864 pairs takes 7776
    // bits, or 972 bytes. Over 150 rows that is at least 145800 bytes, more than two pieces of 64
    // KiB.
    const std::vector<Bitmap> pages = {hard_page(60, 51), hard_page(40, 52), stripes};
    write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(pages[1]) +
                                   plyfax_test::to_p4(pages[2]));
    ASSERT_EQ(tool(PLYFAX_PATH, {"frompbm", "in.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    ASSERT_EQ(tool(PLYFAX_PATH, {"totiff", "a.fax", "-o", "a.tif"}).status, plyfax::exit_ok);
    std::string strips;
    TIFF* tif = TIFFOpen(file("a.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    do {
        // With one strip to a page, strip 0 is all of the page's data. More strips would leave
        // part of it out of the comparison below.
        ASSERT_EQ(TIFFNumberOfStrips(tif), 1u);
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
        // The raw call returns the stored bytes without decoding them, which lets the test compare
        // the code itself and not just its pixels.
        ASSERT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())),
                  static_cast<tmsize_t>(raw.size()));
        strips.append(raw.begin(), raw.end());
        // Six EOLs of 12 bits make 72 bits, exactly nine bytes. Putting them back after each strip
        // rebuilds the stream as the fax file holds it.
        strips += std::string("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);  // the RTC left out
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    EXPECT_TRUE(strips == read_file(file("a.fax")).substr(16));
}

TEST_F(PlyfaxPeer, TiffPagesReadAsTopbmRowsWhateverTheirBitAlignment) {
    // Pages of a coder that aligns nothing: page 1's RTC ends a bit into a byte, so page 2
    // begins inside it, with the start of its first EOL there; page 2's RTC ends three bits
    // later, and page 3 begins with two EOLs.
    namespace fx = plyfax_fixtures;
    auto rtc_bits = [] {
        std::string bits;
        for (int i = 0; i < 6; ++i) {
            bits += fx::eol;
        }
        return bits;
    };
    // The pages are joined as text of 0s and 1s and packed only at the end, so nothing restores
    // byte alignment between them. The zeros before an RTC act as fill, which may precede any EOL.
    // An RTC is 72 bits, whole bytes, so it passes the shift on to the next page unchanged.
    const std::string bits = fx::bits_of(fx::encode_page(fx::page(0))) + "0" + rtc_bits() +
                             fx::bits_of(fx::encode_page(fx::page(1))) + "000" + rtc_bits() +
                             fx::eol + fx::bits_of(fx::encode_page(fx::page(2))) + rtc_bits();
    write_file(file("a.fax"), header_normal + fx::pack({bits}));
    ToolRun rows = tool(PLYFAX_PATH, {"topbm", "a.fax"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const std::vector<Bitmap> expected = plyfax_test::parse_p4_stream(rows.out);
    ASSERT_EQ(expected.size(), 3u);
    ToolRun made = tool(PLYFAX_PATH, {"totiff", "a.fax", "-o", "a.tif"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<TiffPage> ours = read_tiff(file("a.tif"));
    ASSERT_EQ(ours.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // The topbm rows serve as the reference for the TIFF, so they are first checked against
        // the source page.
        EXPECT_TRUE(expected[i].bits == fx::page(static_cast<int>(i)).bits);
        EXPECT_EQ(ours[i].height, static_cast<std::uint32_t>(expected[i].height));
        EXPECT_TRUE(ours[i].bits == expected[i].bits);  // empty when libtiff failed a row
    }
}

// totiff --g4: libtiff's tifftopnm reads every page back to topbm's pixels, the pages are
// Group 4 and tell their maker and (from SOURCE_DATE_EPOCH) their date, and fromtiff gives the
// same fax data file back.
TEST_F(PlyfaxPeer, Group4TiffReadsBackToTheSamePixels) {
    REQUIRE_PEER("tifftopnm");
    REQUIRE_PEER("tiffinfo");
    const std::vector<Bitmap> pages = {hard_page(120, 61, false),
                                       plyfax_test::draw_page(1728, 70, 62)};
    write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(pages[1]));
    ASSERT_EQ(tool(PLYFAX_PATH, {"frompbm", "in.pbm", "--fine", "-o", "a.fax"}).status, 0);
    // env sets the variable for this one run, which keeps the date in the TIFF independent of the
    // clock.
    ToolRun made = tool("env", {"SOURCE_DATE_EPOCH=1700000000", PLYFAX_PATH, "totiff", "--g4",
                                "a.fax", "-o", "a.tif"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    ToolRun pnm = tool("tifftopnm", {"-quiet", "a.tif"});
    ASSERT_EQ(pnm.status, 0) << pnm.err;
    plyfax_test::expect_same(plyfax_test::parse_p4_stream(pnm.out), pages);
    const std::vector<TiffPage> ours = read_tiff(file("a.tif"));
    ASSERT_EQ(ours.size(), 2u);
    for (const TiffPage& page : ours) {
        EXPECT_EQ(page.compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(page.y_res, 196.0f);
    }
    ToolRun info = tool("tiffinfo", {"a.tif"});
    // The text stops after the space, so the test does not depend on the version that follows.
    EXPECT_NE(info.out.find("Software: plyfax "), std::string::npos) << info.out;
    // This is 1700000000 seconds after the epoch in UTC, so the local time zone must not shift it.
    EXPECT_NE(info.out.find("DateTime: 2023:11:14 22:13:20"), std::string::npos) << info.out;
    // No option tells fromtiff that the pages are Fine. The whole files are compared, header
    // included, so it has to take that from the TIFF's resolution.
    ASSERT_EQ(tool(PLYFAX_PATH, {"fromtiff", "a.tif", "--a4", "-o", "b.fax"}).status, 0);
    EXPECT_TRUE(read_file(file("b.fax")) == read_file(file("a.fax")));
}

}  // namespace
