// The line decoder: results and cursor placements for well-formed and faulty codes, the
// pixels it paints, lines that cross loads, and arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "faxdata/t4.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;
using t4_testing::position;
using t4_testing::stream_bytes;

struct Case {
    const char* name;
    const char* bits;  // page data in stream order
    int result;
    int offset, bit;  // the cursor afterwards
};

const Case first_line_cases[] = {
    // Complete lines
    {"EOL at the cursor", "000000000001 1111", 0, 1, 4},
    {"white 5 then EOL", "1100 000000000001 1111", 5, 2, 0},
    {"fill before the EOL", "1100 0000000000000000000001 1111", 5, 3, 2},
    {"white make-up 64 then EOL", "11011 000000000001 1111", 64, 2, 1},
    {"white 1728 + 7 then EOL", "010011011 1111 000000000001 1111", 1735, 3, 1},
    {"all white then EOL", "010011011 00110101 000000000001 1111", 1728, 3, 5},
    {"all white, fill, EOL", "010011011 00110101 0000000000000000000001 1111", 1728, 4, 7},
    {"all white in 32 bits", "010011011 00110101 000 000000000001 1111", 1728, 4, 0},
    {"black to pixel 1735 then EOL", "011000 00110100 000101 00110101 000000000001 1111", 1735, 5,
     0},
    // -2: eight 0 bits at a code boundary but fewer than eleven before the next 1 bit
    {"white 2, nine 0 bits and a 1", "0111 000000000 1 11111111", -2, 1, 6},
    {"all white, ten 0 bits and a 1", "010011011 00110101 0000000000 1 1111111111", -2, 3, 4},
    // -3: code errors, the cursor after the offending code
    {"white make-up after white make-up", "11011 10010 000000000001", -3, 1, 2},
    {"black make-up then EOL", "00110101 0000001111 000000000001 1111", -3, 3, 2},
    {"black make-up after black make-up", "00110101 0000001111 0000001111 000000000001", -3, 3, 4},
    // -4: past the end of the line, the cursor after the run's codes
    {"white run to pixel 1736", "010011011 10011 000000000001", -4, 1, 6},
    {"black run to pixel 1736", "011000 00110100 000100 000000000001", -4, 2, 4},
    {"black run far past the line", "011000 00010101 0000001111 0000110111 000000000001", -4, 4, 2},
    {"white make-up 2560 then EOL", "000000011111 000000000001 1111", -4, 1, 4},
    // -1: the data ends
    {"data ends in the middle of a line", "1100 0111", -1, 1, 0},
    {"data ends in the EOL after white 1728", "010011011 00110101 0000000", -1, 3, 0},
    {"no data", "", -1, 0, 0},
};

TEST(T4Decode, FirstLineResultAndCursor) {
    for (const Case& c : first_line_cases) {
        SCOPED_TRACE(c.name);
        t4_testing::DataStream stream(stream_bytes(c.bits));
        t4_testing::begin(stream);
        std::vector<std::uint8_t> line(t4_line_buffer_size + 16, 0x5A);
        EXPECT_EQ(t4_decode_line(line.data()), c.result);
        if (c.result != -1) {
            EXPECT_EQ(position().offset, c.offset);
            EXPECT_EQ(position().bit, c.bit);
        }
        for (std::size_t i = t4_line_buffer_size; i < line.size(); ++i) {
            ASSERT_EQ(line[i], 0x5A) << "written past the line buffer at " << i;
        }
    }
}

// Whether a line's bits held codes (a 1 bit) before the EOL that ended it, or before the end
// of the data for a line cut off there. The EOL's own 1 bit, just before a cut-off line,
// must not count for it.
TEST(T4Decode, LineHeldCodes) {
    struct HeldCase {
        const char* name;
        const char* bits;
        std::vector<std::pair<int, bool>> calls;  // result and t4_line_held_codes, per call
    };
    const HeldCase cases[] = {
        {"EOL alone", "000000000001 000000000001", {{0, false}, {0, false}, {-1, false}}},
        {"fill then EOL", "0000000000000000000 000000000001", {{0, false}, {-1, false}}},
        {"white 0 then EOL", "00110101 000000000001", {{0, true}, {-1, false}}},
        {"white 0, black 0, fill, EOL", "00110101 0000110111 0000 000000000001", {{0, true}}},
        {"a full line", "010011011 00110101 000000000001", {{1728, true}, {-1, false}}},
        {"data ends in a partial code", "000000000001 0100", {{0, false}, {-1, true}}},
        {"data ends in a partial line", "1100 000000000001 1100 01", {{5, true}, {-1, true}}},
        {"data ends in zeros", "000000000001 0000", {{0, false}, {-1, false}, {-1, false}}},
        {"nine 0 bits and a 1", "000000000 1 1111111", {{-2, true}}},
        {"white run to pixel 1736", "010011011 10011 000000000001", {{-4, true}}},
        {"black make-up then EOL", "00110101 0000001111 000000000001 1111", {{-3, true}}},
        {"no data", "", {{-1, false}}},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        t4_testing::DataStream stream(stream_bytes(c.bits));
        t4_testing::begin(stream);
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            Line line;
            EXPECT_EQ(t4_decode_line(line.data()), c.calls[i].first) << "call " << i;
            EXPECT_EQ(t4_line_held_codes(), c.calls[i].second) << "call " << i;
        }
    }
}

// The test of an EOL reaches back over the bits before the eight 0 bits, here the run's code
// 0111, and bits before the start of the data count as no zeros.
TEST(T4Decode, EolTestDoesNotReachBeforeTheData) {
    t4_testing::DataStream stream(stream_bytes("00000000 1 1111111"));
    t4_testing::begin(stream);
    Line line;
    EXPECT_EQ(t4_decode_line(line.data()), -2);
    EXPECT_EQ(position().offset, 1);
    EXPECT_EQ(position().bit, 1);
}

TEST(T4Decode, LinesInSequence) {
    struct Sequence {
        const char* name;
        Bytes data;
        std::vector<int> results;
    };
    const Sequence sequences[] = {
        {"all-white line between EOLs", {0x00, 0x28, 0x9B, 0x15, 0x00, 0x08}, {0, 1728, -1, -1}},
        {"make-up state does not carry over",
         stream_bytes("11011 000000000001 11011 00111 000000000001"),
         {64, 74, -1}},
        {"after a make-up past the end, the EOL is still there",
         stream_bytes("000000011111 000000000001 1100 000000000001"),
         {-4, 0, 5, -1}},
        {"a page and its RTC",
         t4_testing::encode_page({Line{}, Line{}}),
         {0, 1728, 1728, 0, 0, 0, 0, 0, -1, -1}},
    };
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        t4_testing::DataStream stream(s.data);
        t4_testing::begin(stream);
        for (std::size_t i = 0; i < s.results.size(); ++i) {
            Line line;
            EXPECT_EQ(t4_decode_line(line.data()), s.results[i]) << "call " << i;
        }
    }
}

TEST(T4Decode, PaintsRuns) {
    struct PaintCase {
        const char* name;
        const char* bits;
        std::vector<std::pair<int, int>> black;  // [from, to) spans
        std::uint8_t spare;                      // the spare byte afterwards (0x5A before)
    };
    const PaintCase cases[] = {
        {"all black", "00110101 0000001100101 0000110111 000000000001", {{0, 1728}}, 0x00},
        {"black make-up with a terminating code",
         "00111 000011001000 0011 010011001 01010010 000000000001",
         {{10, 143}},
         0x5A},
        {"white 0 inside a black run",
         "0111 11 00110101 10 011000 01011010 000000000001",
         {{2, 7}},
         0x5A},
        {"black 1 at the last pixel",
         "011000 00110100 010 00110101 000000000001",
         {{1727, 1728}},
         0x00},
        {"white to the end, then black 0", "010011011 00110101 0000110111 000000000001", {}, 0x00},
        {"black from within a word to the end",
         "01101000 0101000 0000001110101 000001101100 000000000001",
         {{600, 1728}},
         0x00},
        {"black into the spare byte",
         "011000 00110100 000101 00110101 000000000001",
         {{1727, 1735}},
         0xFE},
        {"runs of every length within a byte",
         "0111 010 1000 11 1011 10 1100 011 000111 0011",
         {{2, 3}, {6, 8}, {12, 15}, {20, 24}, {25, 30}},
         0x5A},
    };
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(c.name);
        t4_testing::DataStream stream(stream_bytes(c.bits));
        t4_testing::begin(stream);
        Line line;
        line.fill(0xC3);
        line[t4_line_bytes] = 0x5A;
        t4_decode_line(line.data());
        Line expected{};
        for (auto [from, to] : c.black) {
            t4_testing::fill_black(expected, from, std::min(to, t4_line_width));
        }
        expected[t4_line_bytes] = c.spare;
        EXPECT_EQ(line, expected);
    }
}

// Random lines, written with fill of random length before each EOL and with runs split by a
// run of 0 of the other colour, decode to the same pixels; the page crosses many loads.
TEST(T4Decode, RandomPagesDecodeToTheirLines) {
    std::mt19937 rng(17);
    std::vector<Line> lines = t4_testing::random_lines(1500, 31);
    const auto text = t4_testing::text_page(500, 8);
    lines.insert(lines.end(), text.begin(), text.end());
    std::string bits;
    for (const Line& line : lines) {
        bits += std::string(rng() % 3 == 0 ? rng() % 40 : 0, '0');
        bits += t4_testing::eol_bits;
        bool black = false;
        for (int run : t4_testing::runs_of(line)) {
            if (run >= 2 && rng() % 8 == 0) {
                const int first = 1 + static_cast<int>(rng() % static_cast<unsigned>(run - 1));
                bits += t4_testing::run_bits(first, black) + t4_testing::code_bits(0, !black) +
                        t4_testing::run_bits(run - first, black);
            } else {
                bits += t4_testing::run_bits(run, black);
            }
            black = !black;
        }
    }
    bits += "000000000001000000000001";
    t4_testing::DataStream stream(stream_bytes(bits));
    t4_testing::begin(stream);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        ASSERT_EQ(t4_decode_line(line.data()), t4_line_width);
        ASSERT_EQ(0, std::memcmp(line.data(), lines[i].data(), t4_line_bytes));
    }
    EXPECT_EQ(t4_decode_line(line.data()), 0);
    EXPECT_EQ(t4_decode_line(line.data()), -1);
}

// Dense lines (runs of 1 to 3 pixels, as in halftones, then long white runs between short black
// ones for the last 200 pixels or so) that end just before, at or past the end of the line,
// in either colour: the same result and cursor as the decoder gives without painting, the
// pixels and spare byte of the lines that fit, and nothing written past the line buffer.
TEST(T4Decode, DenseLinesAtTheEndOfTheLine) {
    for (int total = 1715; total <= 1745; ++total) {
        for (const bool ends_black : {false, true}) {
            SCOPED_TRACE("runs to pixel " + std::to_string(total) +
                         (ends_black ? ", ending black" : ", ending white"));
            std::vector<int> runs;
            for (int sum = 0, i = 0; sum < total; ++i) {
                int run = 1 + (i * 7 + i / 5) % 3;
                if (sum > total - 200 && i % 2 == 0) {
                    run = 40 + (i * 13) % 24;
                }
                run = std::min(run, total - sum);
                runs.push_back(run);
                sum += run;
            }
            if ((runs.size() % 2 == 0) != ends_black) {
                // The last pixel in a run of its own, so that the line ends in the colour wanted.
                if (runs.back() > 1) {
                    --runs.back();
                    runs.push_back(1);
                } else {
                    runs[runs.size() - 2] += runs.back();
                    runs.pop_back();
                }
            }
            std::string bits(t4_testing::eol_bits);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                bits += t4_testing::run_bits(runs[i], i % 2 == 1);
            }
            bits += std::string(t4_testing::eol_bits) + std::string(t4_testing::eol_bits);
            const Bytes data = stream_bytes(bits);

            t4_testing::DataStream skipped(data);
            t4_testing::begin(skipped);
            ASSERT_EQ(t4_skip_line(), 0);
            const int expected = t4_skip_line();
            const T4Position expected_at = position();

            t4_testing::DataStream decoded(data);
            t4_testing::begin(decoded);
            std::vector<std::uint8_t> line(t4_line_buffer_size + 16, 0x5A);
            ASSERT_EQ(t4_decode_line(line.data()), 0);
            EXPECT_EQ(t4_decode_line(line.data()), expected);
            EXPECT_EQ(position().offset, expected_at.offset);
            EXPECT_EQ(position().bit, expected_at.bit);
            for (std::size_t i = t4_line_buffer_size; i < line.size(); ++i) {
                ASSERT_EQ(line[i], 0x5A) << "written past the line buffer at " << i;
            }
            if (total <= t4_line_width) {
                // A black run to the end of the line clears the spare byte.
                EXPECT_EQ(line[t4_line_bytes], total == t4_line_width && ends_black ? 0 : 0x5A);
            }
            if (total == t4_line_width) {
                Line want{};
                for (std::size_t i = 0, x = 0; i < runs.size(); x += runs[i], ++i) {
                    if (i % 2 == 1) {
                        t4_testing::fill_black(want, static_cast<int>(x),
                                               static_cast<int>(x) + runs[i]);
                    }
                }
                EXPECT_EQ(0, std::memcmp(line.data(), want.data(), t4_line_bytes));
            }
        }
    }
}

// A stretch of pairs, then the longest white codes of a run (a 9-bit make-up and an 8-bit
// terminating code) and of a black one (13 and 12 bits), then a pair of 12 bits: the codes
// after the last refill of the pairs take all but a few bits in hand, and the index of the
// last pair must still be read whole.
TEST(T4Decode, LongCodesAfterPairsThenAPair) {
    auto first_run = [](bool black, int from, int step, std::size_t length) {
        for (int run = from;; run += step) {
            if (t4_testing::code_bits(run, black).size() == length) {
                return run;
            }
        }
    };
    const int white_makeup = first_run(false, 64, 64, 9);
    const int white_rest = first_run(false, 0, 1, 8);
    const int black_makeup = first_run(true, 64, 64, 13);
    const int black_rest = first_run(true, 0, 1, 12);
    int tried = 0;
    for (int w = 0; w < 64; ++w) {
        for (int b = 1; b < 64; ++b) {
            if (t4_testing::code_bits(w, false).size() + t4_testing::code_bits(b, true).size() !=
                12) {
                continue;
            }
            SCOPED_TRACE("last pair white " + std::to_string(w) + ", black " + std::to_string(b));
            ++tried;
            // Three pairs, the last of 12 bits, so that it is the first after a refill.
            const std::vector<int> runs = {2, 3, 1, 2, w, b, white_makeup + white_rest,
                                           black_makeup + black_rest, w, b};
            std::string bits(t4_testing::eol_bits);
            Line want{};
            int x = 0;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                bits += t4_testing::run_bits(runs[i], i % 2 == 1);
                if (i % 2 == 1) {
                    t4_testing::fill_black(want, x, x + runs[i]);
                }
                x += runs[i];
            }
            ASSERT_LT(x, t4_line_width);
            bits += t4_testing::run_bits(t4_line_width - x, false);
            bits += std::string(t4_testing::eol_bits) + std::string(t4_testing::eol_bits);
            t4_testing::DataStream stream(stream_bytes(bits));
            t4_testing::begin(stream);
            Line line;
            ASSERT_EQ(t4_decode_line(line.data()), 0);
            ASSERT_EQ(t4_decode_line(line.data()), t4_line_width);
            ASSERT_EQ(0, std::memcmp(line.data(), want.data(), t4_line_bytes));
        }
    }
    EXPECT_GT(tried, 10);
}

// A line of runs of 0 that is longer than the buffered data: -5, and the next call goes on
// in the data loaded after it.
TEST(T4Decode, LineLongerThanTheBufferedData) {
    std::string bits(t4_testing::eol_bits);
    for (int i = 0; i < 4000; ++i) {
        bits += "00110101 0000110111";  // white 0, black 0
    }
    bits += "000000000001 010011011 00110101 000000000001 000000000001";
    const Bytes data = stream_bytes(bits);
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    ASSERT_EQ(t4_decode_line(line.data()), -5);
    EXPECT_GE(position().offset, 8192);
    EXPECT_LE(position().offset, 8192 + 4);
    int calls = 0;
    int result;
    while ((result = t4_decode_line(line.data())) != -1 && calls < 10000) {
        EXPECT_NE(result, -5);
        EXPECT_LE(result, 1735);
        ++calls;
    }
    EXPECT_EQ(result, -1);
}

// Arbitrary bytes: every call ends, results stay in range, the line buffer is never left,
// and the decoder can be resynchronised with the searches.
TEST(T4Decode, ArbitraryBytes) {
    std::mt19937 rng(23);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes data(rng() % (round < 250 ? 3000 : 40000));
        const unsigned zero_odds = 1 + rng() % 4;  // more zero bytes: more EOL marks
        for (auto& b : data) {
            b = rng() % zero_odds == 0 ? 0 : static_cast<std::uint8_t>(rng());
        }
        t4_testing::DataStream stream(data);
        t4_testing::begin(stream);
        std::vector<std::uint8_t> line(t4_line_buffer_size);
        const long limit = 32 * static_cast<long>(data.size()) + 64;  // a call takes 2 bits or more
        long calls = 0;
        while (calls++ < limit) {
            bool ended;
            switch (rng() % 8) {
                case 0: {
                    const int result = t4_find_eol();
                    ASSERT_TRUE(result == 0 || result == 1);
                    ended = result == 1;
                    break;
                }
                case 1: {
                    const int result = t4_skip_to_page_end();
                    ASSERT_TRUE(result == 0 || result == 1);
                    ended = result == 1;
                    break;
                }
                default: {
                    const int result = t4_decode_line(line.data());
                    ASSERT_GE(result, -5);
                    ASSERT_LE(result, 1735);
                    ended = result == -1;
                    break;
                }
            }
            const T4Position p = position();
            ASSERT_GE(p.offset, 0);
            ASSERT_LE(p.offset, static_cast<std::int32_t>(data.size()) + 4);
            ASSERT_LE(p.bit, 7);
            if (ended) {
                break;
            }
        }
        ASSERT_LT(calls, limit) << "no end";
        // Once the data has ended, it stays ended.
        ASSERT_EQ(t4_decode_line(line.data()), -1);
        ASSERT_EQ(t4_decode_line(line.data()), -1);
        ASSERT_EQ(t4_find_eol(), 1);
        ASSERT_EQ(t4_skip_to_page_end(), 1);
    }
}

}  // namespace
