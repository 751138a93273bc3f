// The EOL and page-end searches: results and cursor placements, searches that come first,
// searches across loads, and a reference search over the whole bit string.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "faxdata/t4.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;
using t4_testing::position;
using t4_testing::stream_bytes;

std::string eols(int n) {
    std::string bits;
    for (int i = 0; i < n; ++i) {
        bits += t4_testing::eol_bits;
    }
    return bits;
}

struct Case {
    const char* name;
    std::string bits;
    int result;
    int offset, bit;  // the cursor afterwards, when found
};

TEST(T4FindEol, ResultAndCursor) {
    const Case cases[] = {
        {"EOL at the start", "000000000001 1111", 0, 1, 4},
        {"EOL after other bits", "1111 1010 000000000001 1111", 0, 2, 4},
        {"long fill", "11 0000000000000000000000 1 1111111", 0, 3, 1},
        {"ten 0 bits are no EOL", "1 0000000000 1 11111111 1111", 1, 0, 0},
        {"EOL that ends with the data", "1111 000000000001", 0, 2, 0},
        {"data ends inside an EOL", "1111 000000000", 1, 0, 0},
        {"no data", "", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t4_testing::DataStream stream(stream_bytes(c.bits));
        t4_testing::begin(stream);
        EXPECT_EQ(t4_find_eol(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(position().offset, c.offset);
            EXPECT_EQ(position().bit, c.bit);
        }
    }
}

TEST(T4SkipToPageEnd, ResultAndCursor) {
    const Case cases[] = {
        {"RTC at the start", eols(6) + "1111", 0, 9, 0},
        {"five EOLs after a line", "1100 0111" + eols(5) + "11111111", 0, 8, 4},
        {"four EOLs are no page end", "11111111" + eols(4) + "11111111 11111111", 1, 0, 0},
        {"fill inside the run", "11111111" + eols(3) + "0000" + eols(3) + "1111", 1, 0, 0},
        {"four EOLs and the start of a fifth at the end of the data",
         "11111111 1111" + eols(4) + "0000", 1, 0, 0},
        {"no data", "", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t4_testing::DataStream stream(stream_bytes(c.bits));
        t4_testing::begin(stream);
        EXPECT_EQ(t4_skip_to_page_end(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(position().offset, c.offset);
            EXPECT_EQ(position().bit, c.bit);
        }
    }
}

// Searches that come right after the set-up, before any line decode, load the buffer first.
TEST(T4Search, BeforeAnyLineDecode) {
    const Bytes page = t4_testing::encode_page(t4_testing::text_page(300, 2));
    Bytes file(16, 0xEE);  // a header, which the searches must not see
    file.insert(file.end(), page.begin(), page.end());
    t4_testing::DataStream stream(file);
    std::fseek(stream.get(), 16, SEEK_SET);

    t4_testing::begin(stream);
    EXPECT_EQ(t4_skip_to_page_end(), 0);
    EXPECT_EQ(position().offset, static_cast<std::int32_t>(file.size()));
    EXPECT_EQ(position().bit, 0);

    std::fseek(stream.get(), 16, SEEK_SET);
    t4_testing::begin(stream);
    EXPECT_EQ(t4_find_eol(), 0);
    EXPECT_EQ(position().offset, 17);
    EXPECT_EQ(position().bit, 4);
}

// Pages back to back: each search stops after the EOLs that follow each other at a page's
// end, the RTC and the EOL in front of the next page's first line.
TEST(T4SkipToPageEnd, PagesInSequence) {
    std::vector<Bytes> pages = {
        t4_testing::encode_page(t4_testing::text_page(2200, 1)),
        t4_testing::encode_page(t4_testing::random_lines(500, 2)),
        t4_testing::encode_page({Line{}}),
    };
    Bytes data;
    std::vector<std::int32_t> ends;
    for (const Bytes& p : pages) {
        data.insert(data.end(), p.begin(), p.end());
        ends.push_back(static_cast<std::int32_t>(data.size()));
    }
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    Line line;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        ASSERT_EQ(t4_skip_to_page_end(), 0);
        const bool last = i + 1 == ends.size();
        EXPECT_EQ(8 * position().offset + position().bit, 8 * ends[i] + (last ? 0 : 12));
        if (!last) {
            EXPECT_EQ(t4_decode_line(line.data()), t4_line_width);  // the next page's first
        }
    }
    EXPECT_EQ(t4_skip_to_page_end(), 1);
}

// An EOL search inside the page-end search loads more data: the scan goes on from the right
// bytes and finds the RTC that follows.
TEST(T4SkipToPageEnd, ResumesRightAfterALoadInsideTheSearch) {
    Bytes data(6600, 0xFF);
    data.resize(6700, 0x00);  // fill that runs past the refill point at 6656...
    data.push_back(0x01);     // ...into one EOL
    data.resize(6720, 0xFF);
    const Bytes rtc = stream_bytes(eols(6));
    data.insert(data.end(), rtc.begin(), rtc.end());
    const auto first_end = static_cast<std::int32_t>(data.size());
    data.resize(30000, 0xFF);
    data.insert(data.end(), rtc.begin(), rtc.end());

    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), -4);  // loads: the data is all 1 bits there
    ASSERT_EQ(t4_skip_to_page_end(), 0);
    EXPECT_EQ(position().offset, first_end);
}

// An RTC across the end of the buffered data (offset 8192 after the first load), at every bit
// alignment, and with an EOL search that runs up to it from far before.
TEST(T4SkipToPageEnd, RtcAcrossTheEndOfTheBufferedData) {
    for (int start = 8180; start <= 8195; ++start) {
        for (int shift = 0; shift < 8; shift += 4) {
            SCOPED_TRACE("RTC at " + std::to_string(start) + " + " + std::to_string(shift));
            Bytes data(static_cast<std::size_t>(start), 0xFF);
            data[6000] = 0;  // 00 FF FF 00: passes the byte filter, but no EOL
            data[6003] = 0;
            const Bytes rtc =
                stream_bytes(std::string(static_cast<std::size_t>(shift), '1') + eols(6));
            data.insert(data.end(), rtc.begin(), rtc.end());
            const auto end = static_cast<std::int32_t>(8 * start + shift + 72);
            data.resize(20000, 0xFF);
            data.insert(data.end(), rtc.begin(), rtc.end());
            t4_testing::DataStream stream(data);
            t4_testing::begin(stream);
            ASSERT_EQ(t4_skip_to_page_end(), 0);
            EXPECT_EQ(8 * position().offset + position().bit, end);
        }
    }
}

// An EOL whose eleven 0 bits begin in the first 8192 bytes and end in the next block: the
// search must look at the file's bytes there, not at the end marker after the buffered data.
TEST(T4FindEol, EolAcrossTheEndOfTheBufferedData) {
    for (int before = 1; before <= 10; ++before) {
        SCOPED_TRACE(std::to_string(before) + " zero bits before offset 8192");
        std::string bits(8 * 8192 - static_cast<std::size_t>(before), '1');
        bits += std::string(static_cast<std::size_t>(before), '0');
        bits += std::string(static_cast<std::size_t>(11 - before), '0') + "1";
        bits += std::string(800, '1');
        t4_testing::DataStream stream(stream_bytes(bits));
        t4_testing::begin(stream);
        ASSERT_EQ(t4_find_eol(), 0);
        EXPECT_EQ(8 * position().offset + position().bit, 8 * 8192 + 11 - before + 1);
    }
}

// The EOL search by the same rules over the whole bit string at once: windows of eight 0
// bits at a stride of 3 from the start, then the first 1 bit after the window, which must
// have eleven 0 bits before it; bits before the data count as 1 bits.
bool reference_find_eol(const std::string& bits, long& at) {
    auto bit = [&](long i) {
        return i < 0 || (i < static_cast<long>(bits.size()) && bits[i] == '1');
    };
    const long size = static_cast<long>(bits.size());
    while (true) {
        while (true) {
            if (at + 8 > size) {
                return false;
            }
            bool zeros = true;
            for (long i = at; i < at + 8 && zeros; ++i) {
                zeros = !bit(i);
            }
            if (zeros) {
                break;
            }
            at += 3;
        }
        long q = at + 8;
        while (q < size && !bit(q)) {
            ++q;
        }
        if (q >= size) {
            return false;
        }
        bool eol = true;
        for (long i = q - 11; i < q && eol; ++i) {
            eol = !bit(i);
        }
        at = q + 1;
        if (eol) {
            return true;
        }
    }
}

TEST(T4FindEol, MatchesReferenceAcrossLoads) {
    std::mt19937 rng(41);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Mostly 1-rich bytes, with zero stretches of random length here and there.
        Bytes data(20000 + rng() % 20000);
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (rng() % 60 == 0) {
                const std::size_t n = std::min<std::size_t>(rng() % 3, data.size() - i);
                for (std::size_t k = 0; k < n; ++k) {
                    data[i + k] = 0;
                }
                i += n;
                if (i < data.size()) {
                    data[i] = static_cast<std::uint8_t>(1u << (rng() % 8));
                }
            } else {
                data[i] = static_cast<std::uint8_t>(rng() | rng() | 0x11);
            }
        }
        const std::string bits = t4_testing::stream_bits(data);
        t4_testing::DataStream stream(data);
        t4_testing::begin(stream);
        long at = 0;
        int found = 0;
        while (true) {
            const bool expected = reference_find_eol(bits, at);
            const int result = t4_find_eol();
            ASSERT_EQ(result, expected ? 0 : 1) << "EOL " << found;
            if (!expected) {
                break;
            }
            ASSERT_EQ(position().offset, at / 8) << "EOL " << found;
            ASSERT_EQ(position().bit, at % 8) << "EOL " << found;
            ++found;
        }
        EXPECT_GT(found, 100);
    }
}

}  // namespace
