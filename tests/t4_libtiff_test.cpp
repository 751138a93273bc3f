// A second independent decoder: libtiff's fax2tiff reads pages from our encoder, and netpbm's
// tifftopnm turns its uncompressed TIFF back into a bitmap. Skipped when either is missing,
// unless peers are required.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "faxdata/t4.h"
#include "t4_support.h"
#include "tests/support/peers.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

TEST(T4Libtiff, OurPagesDecodeWithFax2tiff) {
    PLYJOIN_REQUIRE_PEER("fax2tiff");
    PLYJOIN_REQUIRE_PEER("tifftopnm");
    char dir[] = "/tmp/t4_libtiff_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string raw = std::string(dir) + "/page.raw";
    const std::string tiff = std::string(dir) + "/page.tif";

    struct Case {
        const char* name;
        std::vector<Line> lines;
    };
    std::vector<Line> runs;
    for (int run = 0; run <= t4_line_width; run += 7) {
        Line line{};
        t4_testing::fill_black(line, run, t4_line_width);
        runs.push_back(line);
    }
    const Case cases[] = {
        {"text page", t4_testing::text_page(2200, 91)},
        {"random lines", t4_testing::random_lines(1500, 92)},
        {"run lengths", runs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes page = t4_testing::encode_page(c.lines);
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(page.data()),
                   static_cast<std::streamsize>(page.size()));
        Bytes ignored;
        // 1-D coded input, first bit in bit 0, written uncompressed.
        ASSERT_TRUE(
            t4_testing::run_filter({"fax2tiff", "-1", "-L", "-u", "-o", tiff, raw}, {}, ignored));
        Bytes image;
        ASSERT_TRUE(t4_testing::run_filter({"tifftopnm", tiff}, {}, image));
        std::vector<Line> lines;
        std::string error;
        ASSERT_TRUE(t4_testing::parse_pbm(image, lines, error)) << error;
        // fax2tiff gives each EOL of the RTC after the first a row of its own, white.
        ASSERT_GE(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line expected = i < c.lines.size() ? c.lines[i] : Line{};
            ASSERT_EQ(0, std::memcmp(lines[i].data(), expected.data(), t4_line_bytes))
                << "line " << i;
        }
    }
    unlink(raw.c_str());
    unlink(tiff.c_str());
    rmdir(dir);
}

}  // namespace
