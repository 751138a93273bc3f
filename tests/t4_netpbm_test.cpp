// Round trips with an independent implementation, netpbm's fax converters, run as processes:
// pages from our encoder decode with g3topbm to the same bitmap, and pages from pbmtog3
// decode with ours to the same bitmap; the ITU-T test charts (read with jbigkit's jbgtopbm)
// both ways. Skipped when the programs are not installed, unless
// peers are required.
#include <gtest/gtest.h>

#include <cstring>

#include "faxdata/t4.h"
#include "t4_support.h"
#include "tests/support/peers.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

struct Bitmap {
    std::string name;
    std::vector<Line> lines;
};

std::vector<Line> repeated(std::uint8_t byte, int n) {
    Line line;
    line.fill(byte);
    line[t4_line_bytes] = 0;
    return std::vector<Line>(static_cast<std::size_t>(n), line);
}

// Every run length from 0 to 1728 in both colours: a white run then black to the end, and a
// black run then white to the end.
std::vector<Line> every_run_length() {
    std::vector<Line> lines;
    for (int run = 0; run <= t4_line_width; ++run) {
        Line white_first{};
        t4_testing::fill_black(white_first, run, t4_line_width);
        lines.push_back(white_first);
        Line black_first{};
        t4_testing::fill_black(black_first, 0, run);
        lines.push_back(black_first);
    }
    return lines;
}

std::vector<Bitmap> bitmaps() {
    return {
        {"all white", repeated(0x00, 20)},
        {"all black", repeated(0xFF, 20)},
        {"alternating from black", repeated(0xAA, 20)},
        {"alternating from white", repeated(0x55, 20)},
        {"every run length", every_run_length()},
        {"text page", t4_testing::text_page(2200, 77)},
        {"random lines", t4_testing::random_lines(2000, 78)},
    };
}

void expect_same_lines(const std::vector<Line>& got, const std::vector<Line>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(got[i].data(), expected[i].data(), t4_line_bytes)) << "line " << i;
    }
}

TEST(T4Netpbm, OurPagesDecodeWithG3topbm) {
    PLYJOIN_REQUIRE_PEER("g3topbm");
    for (const Bitmap& b : bitmaps()) {
        SCOPED_TRACE(b.name);
        const Bytes page = t4_testing::encode_page(b.lines);
        Bytes image;
        ASSERT_TRUE(
            t4_testing::run_filter({"g3topbm", "-reversebits", "-stop_error"}, page, image));
        std::vector<Line> lines;
        std::string error;
        ASSERT_TRUE(t4_testing::parse_pbm(image, lines, error)) << error;
        expect_same_lines(lines, b.lines);
    }
}

// pbmtog3's page of the lines decodes with ours to the same lines, and then to the page end.
void expect_pbmtog3_page_decodes(const std::vector<Line>& expected) {
    Bytes page;
    ASSERT_TRUE(
        t4_testing::run_filter({"pbmtog3", "-reversebits"}, t4_testing::pbm_image(expected), page));
    t4_testing::DataStream stream(page);
    t4_testing::begin(stream);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);  // the EOL in front of the first line
    std::vector<Line> lines;
    int result;
    while ((result = t4_decode_line(line.data())) == t4_line_width) {
        line[t4_line_bytes] = 0;
        lines.push_back(line);
    }
    EXPECT_EQ(result, 0);  // the EOLs of the page end
    expect_same_lines(lines, expected);
    while ((result = t4_decode_line(line.data())) == 0) {
    }
    EXPECT_EQ(result, -1);
}

TEST(T4Netpbm, Pbmtog3PagesDecodeWithOurs) {
    PLYJOIN_REQUIRE_PEER("pbmtog3");
    for (const Bitmap& b : bitmaps()) {
        SCOPED_TRACE(b.name);
        expect_pbmtog3_page_decodes(b.lines);
    }
}

// The eight ITU-T test charts, real documents with long runs of both colours, coded by pbmtog3
// and by our encoder: ours decodes both to the chart, and g3topbm ours.
TEST(T4Netpbm, ItuChartsDecode) {
    PLYJOIN_REQUIRE_PEER("pbmtog3");
    PLYJOIN_REQUIRE_PEER("g3topbm");
    PLYJOIN_REQUIRE_PEER("jbgtopbm");
    if (!t4_testing::have_itu_charts()) {
        const std::string where = t4_testing::itu_chart_path(1);
        if (testing_support::peers_required()) {
            FAIL() << "no ITU-T test charts at " << where
                   << " (scripts/deps.sh test installs jbigkit-testdata)";
        }
        GTEST_SKIP() << "no ITU-T test charts at " << where;
    }
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("chart " + std::to_string(n));
        std::vector<Line> chart;
        std::string error;
        ASSERT_TRUE(t4_testing::itu_chart(n, chart, error)) << error;
        ASSERT_EQ(chart.size(), 2376u);
        expect_pbmtog3_page_decodes(chart);

        const Bytes page = t4_testing::encode_page(chart);
        t4_testing::DataStream stream(page);
        t4_testing::begin(stream);
        Line eol;
        ASSERT_EQ(t4_decode_line(eol.data()), 0);  // the EOL in front of the first line
        std::vector<Line> lines(chart.size());
        for (Line& line : lines) {
            ASSERT_EQ(t4_decode_line(line.data()), t4_line_width);
            line[t4_line_bytes] = 0;
        }
        expect_same_lines(lines, chart);
        Bytes image;
        ASSERT_TRUE(
            t4_testing::run_filter({"g3topbm", "-reversebits", "-stop_error"}, page, image));
        ASSERT_TRUE(t4_testing::parse_pbm(image, lines, error)) << error;
        expect_same_lines(lines, chart);
    }
}

}  // namespace
