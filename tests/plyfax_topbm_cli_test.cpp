// plyfax topbm's page lists and --stretch as a process: pages in the order given, repeats and
// all; a Normal page stretched as g3topbm -stretch draws it; Fine pages as they are.
#include "plyfax_page_cli.h"
#include "tests/support/peers.h"

namespace {

using plyfax_page_cli::contains;
using plyfax_test::Bitmap;
using PlyfaxTopbm = plyfax_page_cli::PageCommands;

// Row y of `b` drawn `times` times.
Bitmap stretched(const Bitmap& b, int times) {
    Bitmap out{b.width, b.height * times, {}};
    for (int y = 0; y < b.height; ++y) {
        for (int i = 0; i < times; ++i) {
            out.bits.insert(out.bits.end(), b.bits.begin() + static_cast<long>(y * b.row_bytes()),
                            b.bits.begin() + static_cast<long>((y + 1) * b.row_bytes()));
        }
    }
    return out;
}

std::vector<Bitmap> images(const plyfax_test::ToolRun& r) {
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    return plyfax_test::parse_p4_stream(r.out);
}

TEST_F(PlyfaxTopbm, PagesInTheOrderGiven) {
    // Pages 1 and 3 have no bad lines, so their images are the pages drawn.
    plyfax_test::write_file(file("normal.fax"), plyfax_fixtures::header() + pages[0] + pages[2]);
    const Bitmap& one = plyfax_fixtures::page(0);
    const Bitmap& two = plyfax_fixtures::page(2);
    struct Case {
        std::vector<std::string> options;
        std::vector<Bitmap> want;
    };
    const Case cases[] = {
        {{}, {one, two}},
        {{"--pages", "2"}, {two}},
        {{"--page", "2,1"}, {two, one}},
        {{"--pages", "1,1,2,1"}, {one, one, two, one}},
        {{"--pages", "-1"}, {one}},
        {{"--stretch"}, {stretched(one, 2), stretched(two, 2)}},
        {{"--stretch", "--pages", "2,1"}, {stretched(two, 2), stretched(one, 2)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"topbm", "normal.fax"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(plyfax_test::line_of(args));
        plyfax_test::expect_same(images(plyfax(args)), c.want);
    }
    // A Fine file's lines are square already: --stretch leaves them.
    EXPECT_EQ(plyfax({"topbm", "joined.fax", "--stretch"}).out,
              plyfax({"topbm", "joined.fax"}).out);
    // The list is checked against the file, and a bad one is a usage error.
    plyfax_test::ToolRun r = plyfax({"topbm", "normal.fax", "--pages", "1,3", "-o", "x.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_EQ(r.err, "plyfax: normal.fax: there is no page 3: the file has 2 pages\n");
    r = plyfax({"topbm", "normal.fax", "--pages", "2-1"});
    EXPECT_EQ(r.status, plyfax::exit_usage);
    EXPECT_TRUE(contains(r.err, "the range 2-1 runs backwards")) << r.err;
    EXPECT_FALSE(plyfax_test::file_exists(file("x.pbm")));
    // Not even on standard output, though page 1 is drawn before page 3 is looked for.
    r = plyfax({"topbm", "normal.fax", "--pages", "1,3"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_EQ(r.out, "");
}

TEST_F(PlyfaxTopbm, LongPagesInAListThatGoesBack) {
    // 12,000 white lines: more than topbm holds in memory, so their rows come from another pass.
    const int long_lines = 12000;
    std::string white_row;
    {
        const Bitmap blank{1728, 1, std::vector<std::uint8_t>(216, 0)};
        white_row = plyfax_fixtures::encode_rows(blank)[0];
    }
    std::string long_page;
    for (int i = 0; i < long_lines; ++i) {
        long_page += white_row;
    }
    plyfax_test::write_file(
        file("long.fax"), plyfax_fixtures::header() + pages[0] + long_page + plyfax_fixtures::rtc);
    const Bitmap& one = plyfax_fixtures::page(0);
    const Bitmap blank{1728, long_lines, std::vector<std::uint8_t>(216u * long_lines, 0)};
    struct Case {
        std::vector<std::string> options;
        std::vector<Bitmap> want;
    };
    const Case cases[] = {
        {{"--pages", "2,1"}, {blank, one}},
        {{"--pages", "1,2,2,1", "--stretch"},
         {stretched(one, 2), stretched(blank, 2), stretched(blank, 2), stretched(one, 2)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"topbm", "long.fax"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(plyfax_test::line_of(args));
        plyfax_test::expect_same(images(plyfax(args)), c.want);
    }
}

TEST_F(PlyfaxTopbm, StretchAgreesWithG3topbm) {
    PLYJOIN_REQUIRE_PEER("g3topbm");
    plyfax_test::write_file(file("normal.fax"), plyfax_fixtures::header() + pages[0] + pages[2]);
    plyfax_test::write_file(file("one.g3"), pages[0]);
    const plyfax_test::ToolRun peer =
        plyfax_test::run("g3topbm", {"-reversebits", "-stretch", "one.g3"}, dir.path());
    const std::vector<Bitmap> theirs = images(peer);
    const std::vector<Bitmap> ours =
        images(plyfax({"topbm", "normal.fax", "--stretch", "--page", "1"}));
    ASSERT_EQ(theirs.size(), 1u);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].height, 80);
    EXPECT_EQ(theirs[0].width, ours[0].width);
    EXPECT_EQ(theirs[0].height, ours[0].height);
    EXPECT_TRUE(theirs[0].bits == ours[0].bits);
}

}  // namespace
