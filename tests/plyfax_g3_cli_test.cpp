// plyfax fromg3 and tog3 as processes, against netpbm's fax converters and libtiff: tog3's
// output read by g3topbm gives topbm's pixels; pbmtog3's output and libtiff's 2-D strips read
// by fromg3 give the pixels; tog3 then fromg3 gives the same file; damage is kept and told.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::contains;
using plyfax_test::hard_page;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

constexpr const char* charts_dir = "/usr/share/jbigkit-testdata";

// RTC of 2-D data: EOL and a 1 tag bit, six times (78 bits), from a byte boundary, LSB first.
std::string rtc_2d() {
    std::string bits;
    for (int i = 0; i < 6; ++i) {
        bits += "0000000000011";
    }
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
        }
    }
    return bytes;
}

// The coded strips of every page of a TIFF file, as raw data: each page's strips one after
// another, then `page_end` after each page.
std::string raw_strips(const std::string& path, const std::string& page_end) {
    std::string raw;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return raw;
    }
    do {
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            std::vector<char> strip(static_cast<std::size_t>(TIFFRawStripSize(tif, s)));
            EXPECT_GE(TIFFReadRawStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())),
                      0);
            raw.append(strip.data(), strip.size());
        }
        raw += page_end;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return raw;
}

class G3 : public ::testing::Test {
  protected:
    ToolRun plyfax(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path(), in);
    }
    ToolRun tool(const std::string& program, const std::vector<std::string>& args,
                 const std::string& out = "") {
        return plyfax_test::run(program, args, dir.path(), "/dev/null",
                                out.empty() ? "" : file(out));
    }
    std::string file(const std::string& name) { return dir.file(name); }
    void make_fax(const std::string& name, const std::vector<Bitmap>& pages,
                  const std::vector<std::string>& options = {}) {
        ToolRun r = plyfax_test::frompbm_fax(PLYFAX_PATH, dir.path(), name, pages, options);
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    }
    std::vector<Bitmap> topbm(const std::string& fax) {
        ToolRun r = plyfax({"topbm", fax});
        EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
        return plyfax_test::parse_p4_stream(r.out);
    }
    // fromg3 with `args`, which must work without a word on standard error.
    void fromg3(const std::vector<std::string>& args) {
        std::vector<std::string> line = {"fromg3"};
        line.insert(line.end(), args.begin(), args.end());
        ToolRun r = plyfax(line);
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        EXPECT_EQ(r.err, "");
    }
    plyfax_test::TempDir dir;
};

// --- Out, to the independent reader ---

// g3topbm reads one page of raw data, MSB first unless -reversebits: each of tog3's two orders
// gives topbm's pixels.
TEST_F(G3, Tog3sOutputGivesTopbmsPixelsThroughG3topbm) {
    PLYJOIN_REQUIRE_PEER("g3topbm");
    make_fax("a.fax", {hard_page(300, 1)}, {"--fine"});
    const std::vector<Bitmap> want = topbm("a.fax");
    struct Case {
        std::vector<std::string> tog3;
        std::vector<std::string> g3topbm;
    };
    const Case cases[] = {
        {{}, {"-reversebits", "a.g3"}},
        {{"--msb-first"}, {"a.g3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plyfax_test::line_of(c.tog3));
        std::vector<std::string> args = {"tog3", "a.fax", "-o", "a.g3"};
        args.insert(args.end(), c.tog3.begin(), c.tog3.end());
        ASSERT_EQ(plyfax(args).status, plyfax::exit_ok);
        // No header: the page data, each byte turned round for MSB first.
        const std::string fax = read_file(file("a.fax"));
        EXPECT_EQ(read_file(file("a.g3")).size(), fax.size() - 16);
        ToolRun r = tool("g3topbm", c.g3topbm);
        ASSERT_EQ(r.status, 0) << r.err;
        plyfax_test::expect_same(plyfax_test::parse_p4_stream(r.out), want);
    }
}

// --- In, from the independent writers ---

// pbmtog3 writes 1-D data with an RTC, MSB first unless -reversebits: fromg3 finds the order
// itself, or takes it as given, and gives the pixels.
TEST_F(G3, Pbmtog3sOutputInEitherOrderGivesThePixels) {
    PLYJOIN_REQUIRE_PEER("pbmtog3");
    const std::vector<Bitmap> pages = {hard_page(200, 2), hard_page(90, 3)};
    write_file(file("1.pbm"), plyfax_test::to_p4(pages[0]));
    write_file(file("2.pbm"), plyfax_test::to_p4(pages[1]));
    ASSERT_EQ(tool("pbmtog3", {"1.pbm"}, "msb.g3").status, 0);
    ASSERT_EQ(tool("pbmtog3", {"-reversebits", "2.pbm"}, "lsb.g3").status, 0);
    struct Case {
        std::vector<std::string> args;
        std::vector<Bitmap> want;
    };
    const Case cases[] = {
        {{"msb.g3", "lsb.g3"}, pages},
        {{"--msb-first", "msb.g3"}, {pages[0]}},
        {{"--lsb-first", "lsb.g3"}, {pages[1]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plyfax_test::line_of(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "out.fax"});
        fromg3(args);
        plyfax_test::expect_same(topbm("out.fax"), c.want);
        // Fine unless told, A4 for these short pages.
        EXPECT_EQ(read_file(file("out.fax")).substr(9, 2), std::string("\x40\x00", 2));
    }
    // The wrong order given: no line decodes, and nothing is written.
    plyfax_test::expect_refused(
        [this](const std::vector<std::string>& a) { return plyfax(a); },
        {{{"fromg3", "--lsb-first", "msb.g3", "-o", "out2.fax"}, "msb.g3: no fax line found"}},
        dir);
}

// libtiff's 2-D coding (tiffcp -c g3:2d, with and without fill) taken out of the strips, each
// page with an RTC of 2-D data or the last without one: fromg3 decodes the lines and codes them
// again, which gives our encoder's file back.
TEST_F(G3, LibtiffsTwoDimensionalStripsGiveOurFileBack) {
    PLYJOIN_REQUIRE_PEER("tiffcp");
    make_fax("a.fax",
             {hard_page(400, 4, false), hard_page(2500, 5, false), hard_page(60, 6, false)},
             {"--fine", "--b4"});
    ASSERT_EQ(plyfax({"totiff", "a.fax", "-o", "a.tif"}).status, plyfax::exit_ok);
    for (const char* coding : {"g3:2d", "g3:2d:fill"}) {
        SCOPED_TRACE(coding);
        ASSERT_EQ(tool("tiffcp", {"-c", coding, "a.tif", "t.tif"}).status, 0);
        std::string raw = raw_strips(file("t.tif"), rtc_2d());
        write_file(file("t.g3"), raw);
        fromg3({"t.g3", "-o", "t.fax"});
        EXPECT_TRUE(read_file(file("t.fax")) == read_file(file("a.fax")));
        // MSB first, and the last page without its RTC: told, and still whole.
        raw.resize(raw.size() - rtc_2d().size());
        for (char& c : raw) {
            unsigned char b = static_cast<unsigned char>(c), r = 0;
            for (int i = 0; i < 8; ++i) {
                r = static_cast<unsigned char>(r | (((b >> i) & 1) << (7 - i)));
            }
            c = static_cast<char>(r);
        }
        write_file(file("m.g3"), raw);
        ToolRun r = plyfax({"fromg3", "m.g3", "-o", "m.fax"});
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        EXPECT_TRUE(contains(r.err, "m.g3: page 3 is unfinished")) << r.err;
        EXPECT_TRUE(read_file(file("m.fax")) == read_file(file("a.fax")));
        std::filesystem::remove(file("t.tif"));
    }
}

// The ITU-T test charts, the field's standard pages, through libtiff's 2-D coding and back, and
// through tog3 and back with several inputs making one file.
TEST_F(G3, TheItuTestChartsComeBackThroughBothCodings) {
    PLYJOIN_REQUIRE_PEER("jbgtopbm");
    PLYJOIN_REQUIRE_PEER("tiffcp");
    if (!std::filesystem::exists(std::string(charts_dir) + "/ccitt1.jbg")) {
        if (testing_support::peers_required()) {
            FAIL() << "jbigkit-testdata is not installed";
        }
        GTEST_SKIP() << "jbigkit-testdata is not installed";
    }
    std::string pbm;
    for (int i = 1; i <= 8; ++i) {
        const std::string out = "c" + std::to_string(i) + ".pbm";
        ToolRun r = tool("jbgtopbm",
                         {std::string(charts_dir) + "/ccitt" + std::to_string(i) + ".jbg"}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        pbm += read_file(file(out));
    }
    write_file(file("charts.pbm"), pbm);
    ASSERT_EQ(plyfax({"frompbm", "--fine", "charts.pbm", "-o", "charts.fax"}).status,
              plyfax::exit_ok);
    ASSERT_EQ(plyfax({"totiff", "charts.fax", "-o", "charts.tif"}).status, plyfax::exit_ok);
    ASSERT_EQ(tool("tiffcp", {"-c", "g3:2d", "charts.tif", "2d.tif"}).status, 0);
    write_file(file("2d.g3"), raw_strips(file("2d.tif"), rtc_2d()));
    // 2376 lines at Fine are longer than A4 by more than 10 mm: B4 by frompbm's rule and
    // fromg3's alike, unless told.
    EXPECT_EQ(read_file(file("charts.fax"))[10], '\x01');
    fromg3({"2d.g3", "-o", "2d.fax"});
    EXPECT_TRUE(read_file(file("2d.fax")) == read_file(file("charts.fax")));
    fromg3({"2d.g3", "--a4", "-o", "2d-a4.fax"});
    EXPECT_EQ(read_file(file("2d-a4.fax"))[10], '\x00');

    ASSERT_EQ(plyfax({"pick", "charts.fax", "--pages", "1-3", "-o", "front.fax"}).status,
              plyfax::exit_ok);
    ASSERT_EQ(plyfax({"pick", "charts.fax", "--pages", "4-8", "-o", "back.fax"}).status,
              plyfax::exit_ok);
    ASSERT_EQ(plyfax({"tog3", "front.fax", "-o", "front.g3"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"tog3", "back.fax", "--msb-first", "-o", "back.g3"}).status, plyfax::exit_ok);
    ToolRun r = plyfax({"fromg3", "front.g3", "-", "-o", "-"}, file("back.g3"));
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(r.out == read_file(file("charts.fax")));
}

// tog3 then fromg3, with the header's resolution and paper given, is the identity.
TEST_F(G3, Tog3ThenFromg3IsTheIdentity) {
    struct Case {
        std::vector<std::string> made_with;
        std::vector<std::string> fromg3;
    };
    const Case cases[] = {
        {{"--fine"}, {}},
        {{"--normal"}, {"--normal"}},
        {{"--fine", "--b4"}, {"--b4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plyfax_test::line_of(c.made_with));
        make_fax("a.fax", {hard_page(100, 7), hard_page(50, 8)}, c.made_with);
        ASSERT_EQ(plyfax({"tog3", "a.fax", "-o", "a.g3"}).status, plyfax::exit_ok);
        std::vector<std::string> args = {"a.g3", "-o", "b.fax"};
        args.insert(args.end(), c.fromg3.begin(), c.fromg3.end());
        fromg3(args);
        EXPECT_TRUE(read_file(file("b.fax")) == read_file(file("a.fax")));
    }
}

// --- Damage and refusals ---

// A bad line is kept as far as it decoded and told with its page, which is coded again; data
// that ends inside a line ends the page after its last complete line, as repair ends it.
TEST_F(G3, BadLinesAreKeptAndToldAndACutPageIsEnded) {
    make_fax("a.fax", {hard_page(80, 9), hard_page(80, 10)});
    ASSERT_EQ(plyfax({"tog3", "a.fax", "-o", "a.g3"}).status, plyfax::exit_ok);
    std::string raw = read_file(file("a.g3"));
    const std::size_t second = raw.size() / 2 + raw.size() / 4;
    raw[second] = static_cast<char>(raw[second] ^ 0x5A);
    raw.resize(raw.size() - 200);
    write_file(file("bad.g3"), raw);
    ToolRun r = plyfax({"fromg3", "bad.g3", "-o", "bad.fax"});
    ASSERT_EQ(r.status, plyfax::exit_damage) << r.err;
    EXPECT_TRUE(contains(r.err, "plyfax: bad.g3: page 2: 1 bad line")) << r.err;
    EXPECT_TRUE(contains(r.err, "plyfax: bad.g3: page 2 is unfinished")) << r.err;
    EXPECT_TRUE(contains(r.err, "the page coded again from its rows")) << r.err;
    // The file made is clean, every page finished; the first page is as it was.
    ToolRun info = plyfax({"info", "bad.fax"});
    EXPECT_TRUE(contains(info.out, "page 1: 80 lines")) << info.out;
    EXPECT_TRUE(contains(info.out, "no bad lines")) << info.out;
    const std::vector<Bitmap> got = topbm("bad.fax");
    ASSERT_EQ(got.size(), 2u);
    plyfax_test::expect_same({got[0]}, {topbm("a.fax")[0]});
    ToolRun repaired = plyfax({"repair", "bad.fax", "-o", "-"});
    EXPECT_TRUE(repaired.out == read_file(file("bad.fax")));
}

TEST_F(G3, EveryErrorNamesItsFileAndWritesNothing) {
    make_fax("a.fax", {hard_page(40, 11)});
    ASSERT_EQ(plyfax({"tog3", "a.fax", "-o", "a.g3"}).status, plyfax::exit_ok);
    write_file(file("text.g3"), std::string(3000, 'x') + "Not a fax at all\n");
    write_file(file("empty.g3"), "");
    write_file(file("zeros.g3"), std::string(5000, '\0'));
    plyfax_test::expect_refused(
        [this](const std::vector<std::string>& a) { return plyfax(a); },
        {
            {{"fromg3", "text.g3", "-o", "out.fax"}, "plyfax: text.g3: no fax line found"},
            {{"fromg3", "a.g3", "empty.g3", "-o", "out.fax"}, "empty.g3: no fax line found"},
            {{"fromg3", "zeros.g3", "-o", "out.fax"}, "zeros.g3: no fax line found"},
            {{"fromg3", "missing.g3", "-o", "out.fax"}, "missing.g3"},
            {{"fromg3", "a.g3"}, "fromg3 needs an output file"},
            {{"fromg3", "a.g3", "-o", "a.g3"}, "a.g3"},
            {{"tog3", "a.g3", "-o", "out.g3"}, "a.g3: not fax data"},
            {{"tog3", "a.fax", "-o", "a.fax"}, "a.fax"},
        },
        dir);
}

}  // namespace
