// The page and line walk over the codec: pages found at their RTCs, unfinished pages, bad lines
// counted by kind at the right offset and kept as far as they decoded, every line accounted for,
// and the byte extent of each page's data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/pages/pages.h"
#include "plyfax_fax_fixtures.h"
#include "plyfax_page_checks.h"
#include "plyfax_process.h"
#include "tests/support/bits.h"

namespace {

using plyfax::BadLine;
using plyfax_test::Bitmap;
using testing_support::pack_bits;

// Code words of ITU-T T.4 (Modified Huffman), first transmitted bit first.
constexpr const char* eol = "000000000001";
constexpr const char* white_0 = "00110101";
constexpr const char* white_2 = "0111";
constexpr const char* white_10 = "00111";
constexpr const char* white_36 = "00010101";
constexpr const char* white_63 = "00110100";
constexpr const char* white_mu_64 = "11011";
constexpr const char* white_mu_128 = "10010";
constexpr const char* white_mu_640 = "01100111";
constexpr const char* white_mu_1728 = "010011011";
constexpr const char* black_0 = "0000110111";
constexpr const char* black_50 = "000001010010";
constexpr const char* black_mu_64 = "0000001111";

// One 1728-pixel row coded by the codec's encoder (EOL first, fill last).
std::string encode_row(const Bitmap& page, int y) {
    std::vector<std::uint8_t> row(t4_line_buffer_size, 0);
    std::copy_n(page.bits.begin() + static_cast<long>(y * page.row_bytes()), page.row_bytes(),
                row.begin());
    std::uint8_t out[t4_max_encoded_line];
    int n = t4_encode_line(out, row.data(), 0, 0);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

const std::string rtc("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);
const std::string header("SF\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);

using plyfax_fixtures::encode_rows;
using plyfax_fixtures::join;

class Collect : public plyfax::RowSink {
  public:
    bool begin_page(int) override {
        pages.emplace_back();
        return true;
    }
    void row(const std::uint8_t* line, const plyfax::LineReport& report) override {
        pages.back().insert(pages.back().end(), line, line + t4_line_bytes);
        reports.push_back(report);
    }
    bool end_page(const plyfax::PageSummary&) override { return true; }
    std::vector<std::vector<std::uint8_t>> pages;
    std::vector<plyfax::LineReport> reports;
};

plyfax::FaxScan scan(const std::string& file, Collect* rows = nullptr) {
    std::FILE* f = std::tmpfile();
    std::fwrite(file.data(), 1, file.size(), f);
    std::rewind(f);
    plyfax::FaxScan s = plyfax::scan_fax(f, rows);
    std::fclose(f);
    return s;
}

// The same scan with the bytes coming through a pipe, fed by a thread in small pieces.
plyfax::FaxScan scan_pipe(const std::string& file) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread feed([&] {
        for (std::size_t at = 0; at < file.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, file.size() - at);
            EXPECT_EQ(::write(fds[1], file.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    std::FILE* f = ::fdopen(fds[0], "rb");
    plyfax::FaxScan s = plyfax::scan_fax(f, nullptr);
    std::fclose(f);
    feed.join();
    return s;
}

void expect_same_scan(const plyfax::FaxScan& a, const plyfax::FaxScan& b) {
    EXPECT_EQ(a.header_bytes, b.header_bytes);
    EXPECT_EQ(a.data_bytes, b.data_bytes);
    EXPECT_EQ(a.bad.total, b.bad.total);
    EXPECT_EQ(a.bad.first_offset, b.bad.first_offset);
    EXPECT_EQ(a.bad.by_kind, b.bad.by_kind);
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        SCOPED_TRACE(i);
        plyfax_test::expect_same_page(a.pages[i], b.pages[i]);
    }
}

const Bitmap page_a = plyfax_test::draw_page(1728, 40, 1);
const Bitmap page_b = plyfax_test::draw_page(1728, 25, 2);

struct Expect {
    std::vector<long> lines;  // per page
    bool last_finished;
    long bad_total;
    BadLine kind;       // when bad_total is 1
    long first_offset;  // when bad_total > 0
};

struct Case {
    const char* name;
    std::string file;
    Expect expect;
};

// Page A with its row `k` replaced by `codes` (behind an EOL), framed as a file with an RTC.
std::string with_bad_row(int k, const std::vector<std::string>& codes, long* offset) {
    std::vector<std::string> rows = encode_rows(page_a);
    std::vector<std::string> line = {eol};
    line.insert(line.end(), codes.begin(), codes.end());
    rows[static_cast<std::size_t>(k)] = pack_bits(line);
    // The bad line's codes start just after its EOL: one byte and four bits into it.
    *offset = 16 + static_cast<long>(join({rows.begin(), rows.begin() + k}).size()) + 1;
    return header + join(rows) + rtc;
}

TEST(PlyfaxPages, PagesAndBadLinesAreCounted) {
    const std::string a = join(encode_rows(page_a));
    const std::string b = join(encode_rows(page_b));
    const long last_row_offset =
        16 + static_cast<long>(a.size() - encode_row(page_a, 39).size()) + 1;
    long off[6] = {};
    const Case cases[] = {
        // Whole pages
        {"one page", header + a + rtc, {{40}, true, 0, {}, 0}},
        {"joined pages", header + a + rtc + b + rtc + a + rtc, {{40, 25, 40}, true, 0, {}, 0}},
        {"zero fill after the last RTC",
         header + a + rtc + std::string(50, '\0'),
         {{40}, true, 0, {}, 0}},
        {"an RTC alone is no page", header + rtc, {{}, true, 0, {}, 0}},
        {"no page data", header, {{}, true, 0, {}, 0}},
        // Unfinished pages
        {"no RTC", header + a, {{40}, false, 1, BadLine::cut_off, last_row_offset}},
        {"data after the last RTC",
         header + a + rtc + b,
         {{40, 25},
          false,
          1,
          BadLine::cut_off,
          16 + static_cast<long>((a + rtc + b).size() - encode_row(page_b, 24).size()) + 1}},
        {"cut inside the RTC", header + a + rtc.substr(0, 5), {{40}, false, 0, {}, 0}},
        {"the RTC's last EOL without its 1 bit",
         header + a + rtc.substr(0, 8) + std::string(2, '\0'),
         {{40}, false, 0, {}, 0}},
        // Bad lines, one kind each (the decoder's -2, -3, -4, and a short line)
        {"bad EOL",
         with_bad_row(7, {white_2, "0000000001"}, &off[0]),
         {{40}, true, 1, BadLine::bad_eol, off[0]}},
        {"two make-up codes",
         with_bad_row(0, {white_mu_64, white_mu_128}, &off[1]),
         {{40}, true, 1, BadLine::code_error, off[1]}},
        {"black make-up then EOL",
         with_bad_row(39, {white_mu_64, white_36, black_50, white_10, black_mu_64}, &off[2]),
         {{40}, true, 1, BadLine::code_error, off[2]}},
        {"runs past the line end",
         with_bad_row(20, {white_mu_1728, white_0, black_0, white_63}, &off[3]),
         {{40}, true, 1, BadLine::too_long, off[3]}},
        {"640 pixels",
         with_bad_row(5, {white_mu_640, white_0}, &off[4]),
         {{40}, true, 1, BadLine::wrong_length, off[4]}},
        {"codes of no pixels",
         with_bad_row(9, {white_0, black_0, white_0, black_0}, &off[5]),
         {{40}, true, 1, BadLine::wrong_length, off[5]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plyfax::FaxScan s = scan(c.file);
        ASSERT_TRUE(s.info.is_fax);
        EXPECT_EQ(s.data_bytes, static_cast<long>(c.file.size()) - 16);
        std::vector<long> lines;
        for (const plyfax::PageSummary& p : s.pages) {
            lines.push_back(p.lines);
        }
        EXPECT_EQ(lines, c.expect.lines);
        EXPECT_EQ(!s.unfinished(), c.expect.last_finished);
        EXPECT_EQ(s.bad.total, c.expect.bad_total);
        if (c.expect.bad_total == 1) {
            EXPECT_EQ(s.bad.by_kind[static_cast<int>(c.expect.kind)], 1);
        }
        if (c.expect.bad_total > 0) {
            EXPECT_EQ(s.bad.first_offset, c.expect.first_offset);
        }
        // A pipe, which has no position and cannot be read twice, gives the same answer; so
        // does a scan that paints every row for a sink, where the one without paints none.
        expect_same_scan(scan_pipe(c.file), s);
        Collect rows;
        expect_same_scan(scan(c.file, &rows), s);
    }
}

TEST(PlyfaxPages, RowsRoundTripAndBadRowKeepsWhatDecoded) {
    long offset = 0;
    // Row 3: white 100, black 50, white 10, then a black make-up code before the EOL.
    const std::string file =
        with_bad_row(3, {white_mu_64, white_36, black_50, white_10, black_mu_64}, &offset);
    Collect rows;
    plyfax::FaxScan s = scan(header + join(encode_rows(page_b)) + rtc + file.substr(16), &rows);
    ASSERT_EQ(rows.pages.size(), 2u);
    EXPECT_EQ(rows.pages[0], page_b.bits);
    std::vector<std::uint8_t> expected = page_a.bits;
    std::fill_n(expected.begin() + 3 * 216, 216, 0);
    for (int x = 100; x < 150; ++x) {
        expected[3 * 216 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    EXPECT_EQ(rows.pages[1], expected);
    EXPECT_EQ(s.pages[1].bad.total, 1);
    EXPECT_EQ(s.pages[0].bad.total, 0);
    // Each row says whether it is bad: only page 2's row 3, with its kind and offset.
    ASSERT_EQ(rows.reports.size(), 25u + 40u);
    for (std::size_t i = 0; i < rows.reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.reports[i].bad, i == 25 + 3);
    }
    EXPECT_EQ(rows.reports[28].kind, BadLine::code_error);
    const long page_b_bytes = static_cast<long>(join(encode_rows(page_b)).size() + rtc.size());
    EXPECT_EQ(rows.reports[28].offset, offset + page_b_bytes);
    EXPECT_EQ(s.pages[1].longest_bad_run, 1);
}

// A row ends where the EOL after it begins: in the codec's layout, at the next row's first
// byte. Cutting there and adding an RTC ends the page after that row.
TEST(PlyfaxPages, RowsEndWhereTheEolThatClosesThemBegins) {
    struct EndCase {
        const char* name;
        int k;  // the row replaced by `codes`; -1: none
        std::vector<std::string> codes;
        bool rtc;
    };
    const EndCase cases[] = {
        {"whole rows", -1, {}, true},
        {"bad EOL", 7, {white_2, "0000000001"}, true},
        {"code error", 0, {white_mu_64, white_mu_128}, true},
        {"too long", 20, {white_mu_1728, white_0, black_0, white_63}, true},
        {"640 pixels", 39, {white_mu_640, white_0}, true},
        {"codes of no pixels", 9, {white_0, black_0, white_0, black_0}, true},
        {"cut off", -1, {}, false},
        {"zero fill to the end", -1, {}, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> rows = encode_rows(page_a);
        if (c.k >= 0) {
            std::vector<std::string> line = {eol};
            line.insert(line.end(), c.codes.begin(), c.codes.end());
            rows[static_cast<std::size_t>(c.k)] = pack_bits(line);
        }
        // The last row's fill runs on to the end of the data: no EOL in the file closes it.
        const bool fill_to_end = std::string(c.name) == "zero fill to the end";
        const std::string file =
            header + join(rows) + (c.rtc ? rtc : "") + (fill_to_end ? std::string(3, '\0') : "");
        Collect collected;
        plyfax::FaxScan s = scan(file, &collected);
        ASSERT_EQ(s.pages.size(), 1u);
        ASSERT_EQ(collected.reports.size(), rows.size());
        long end = 16;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            end += static_cast<long>(rows[i].size());
            const bool last = i + 1 == rows.size();
            const long expected = !last || c.rtc ? end
                                  : fill_to_end  ? static_cast<long>(file.size())
                                                 : -1;
            EXPECT_EQ(collected.reports[i].end_offset, expected);
        }
        const bool closed = c.rtc || fill_to_end;
        const long last_closed = collected.reports[rows.size() - (closed ? 1 : 2)].end_offset;
        if (c.rtc) {
            EXPECT_EQ(last_closed, s.pages[0].data_end);
        }
        plyfax::FaxScan cut = scan(file.substr(0, static_cast<std::size_t>(last_closed)) + rtc);
        ASSERT_EQ(cut.pages.size(), 1u);
        EXPECT_TRUE(cut.pages[0].finished);
        EXPECT_EQ(cut.pages[0].lines, static_cast<long>(rows.size()) - (closed ? 0 : 1));
        EXPECT_EQ(cut.bad.total, s.bad.total - (closed ? 0 : 1));
    }
}

TEST(PlyfaxPages, LongestRunOfBadLinesIsCounted) {
    std::vector<std::string> rows = encode_rows(page_a);
    // Rows 4, 5, 6 and 10 of 640 pixels: a run of three, then one alone.
    for (int k : {4, 5, 6, 10}) {
        rows[static_cast<std::size_t>(k)] = pack_bits({eol, white_mu_640, white_0});
    }
    plyfax::FaxScan s = scan(header + join(rows) + rtc);
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0].bad.total, 4);
    EXPECT_EQ(s.pages[0].longest_bad_run, 3);
}

// The index's page end (six decoded EOLs, fill allowed before each) beside the codec's fast
// search (five or more EOLs without fill), on the same bytes.
TEST(PlyfaxPages, PageEndRulesOnTheSameInputs) {
    const std::string a = join(encode_rows(page_a));
    std::vector<std::string> filled_rtc, five_eols;
    for (int i = 0; i < 6; ++i) {
        filled_rtc.push_back("0000");
        filled_rtc.push_back(eol);
    }
    for (int i = 0; i < 5; ++i) {
        five_eols.push_back(eol);
    }
    struct RuleCase {
        const char* name;
        std::string data;
        bool index_finds_page_end;
        bool codec_finds_page_end;
    };
    const RuleCase cases[] = {
        {"RTC as written", a + rtc, true, true},
        {"fill before every EOL of the RTC", a + pack_bits(filled_rtc), true, false},
        {"five EOLs after the last line", a + pack_bits(five_eols), false, true},
        {"no RTC", a, false, false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        plyfax::FaxScan s = scan(header + c.data);
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages[0].lines, 40);
        EXPECT_EQ(s.pages[0].finished, c.index_finds_page_end);

        std::FILE* f = std::tmpfile();
        std::fwrite(c.data.data(), 1, c.data.size(), f);
        std::rewind(f);
        ASSERT_EQ(t4_begin_input(f), 0);
        EXPECT_EQ(t4_skip_to_page_end() == 0, c.codec_finds_page_end);
        std::fclose(f);
    }
}

TEST(PlyfaxPages, PageExtentsHoldThePageDataAndItsRtc) {
    const std::string a = join(encode_rows(page_a));
    const std::string b = join(encode_rows(page_b));
    const std::string file = header + a + rtc + b + rtc + a;
    plyfax::FaxScan s = scan(file);
    ASSERT_EQ(s.pages.size(), 3u);
    const std::string expected[] = {a, b, a};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const plyfax::PageSummary& p = s.pages[static_cast<std::size_t>(i)];
        EXPECT_EQ(file.substr(static_cast<std::size_t>(p.data_start),
                              static_cast<std::size_t>(p.data_end - p.data_start)),
                  expected[i]);
        // With its RTC, when it has one, the page is the bytes up to the next page's start.
        EXPECT_EQ(file.substr(static_cast<std::size_t>(p.data_start),
                              static_cast<std::size_t>(p.end - p.data_start)),
                  i < 2 ? expected[i] + rtc : expected[i]);
    }
}

TEST(PlyfaxPages, PageStartingInsideTheRtcsLastByteSaysHowManyBitsStandThere) {
    const std::string a = join(encode_rows(page_a));
    EXPECT_EQ(scan(header + a + rtc + a + rtc).pages[1].lead_bits, 0);
    // RTCs of 1 + 72 and of 3 + 72 bits: the next page begins 7 or 5 bits before its first
    // whole byte.
    for (int lead : {7, 5}) {
        SCOPED_TRACE(lead);
        std::string bits = testing_support::unpack_bits(a);
        bits += std::string(static_cast<std::size_t>(8 - lead), '0');
        for (int i = 0; i < 6; ++i) {
            bits += eol;
        }
        plyfax::FaxScan s = scan(header + pack_bits(bits + "0000" + eol) + a + rtc);
        ASSERT_EQ(s.pages.size(), 2u);
        EXPECT_EQ(s.pages[0].lead_bits, 0);
        EXPECT_EQ(s.pages[1].lead_bits, lead);
    }
}

TEST(PlyfaxPages, FlippedBitsCostAtMostTheLinesTheyHit) {
    const std::vector<std::string> rows = encode_rows(page_a);
    const std::string data = join(rows);
    // Flip one bit inside each of a few lines, away from their EOLs.
    for (int k : {2, 17, 33}) {
        SCOPED_TRACE(k);
        std::string damaged = header + data + rtc;
        const long start = 16 + static_cast<long>(join({rows.begin(), rows.begin() + k}).size());
        damaged[static_cast<std::size_t>(start + 3)] ^= 0x10;
        plyfax::FaxScan s = scan(damaged);
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_TRUE(s.pages[0].finished);
        EXPECT_GE(s.bad.total, 1);
        // The damage starts at line k; a resync may lose the line after it, never more.
        EXPECT_GE(s.bad.first_offset, start);
        EXPECT_LE(s.bad.first_offset,
                  start + static_cast<long>(rows[static_cast<std::size_t>(k)].size()));
        EXPECT_GE(s.pages[0].lines, 39);
        EXPECT_LE(s.pages[0].lines, 40);
    }
}

TEST(PlyfaxPages, CodesPastTheBufferedDataAreOneBadLine) {
    // Lines of alternating pixels take 975 bytes each; six of them put the next line's start
    // just before the decoder's refill point (6656 bytes into its 8192-byte buffer), and a line
    // of 1200 (white 0, black 0) pairs, no pixels in 2700 bytes, then runs past the buffered
    // data.
    Bitmap stripes{1728, 6, std::vector<std::uint8_t>(216 * 6, 0xAA)};
    std::vector<std::string> rows = encode_rows(stripes);
    std::vector<std::string> junk = {eol};
    for (int i = 0; i < 1200; ++i) {
        junk.push_back(white_0);
        junk.push_back(black_0);
    }
    rows.push_back(pack_bits(junk));
    for (const std::string& r : encode_rows(page_b)) {
        rows.push_back(r);
    }
    plyfax::FaxScan s = scan(header + join(rows) + rtc);
    ASSERT_EQ(s.pages.size(), 1u);
    EXPECT_EQ(s.pages[0].lines, 6 + 1 + 25);
    EXPECT_EQ(s.bad.total, 1);
    EXPECT_EQ(s.bad.by_kind[static_cast<int>(BadLine::overrun)], 1);
    EXPECT_TRUE(s.pages[0].finished);
}

TEST(PlyfaxPages, NotFaxDataHasNoPages) {
    plyfax::FaxScan s = scan("P4\n8 1\n\x01");
    EXPECT_FALSE(s.info.is_fax);
    EXPECT_TRUE(s.pages.empty());
}

}  // namespace
