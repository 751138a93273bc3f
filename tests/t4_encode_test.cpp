// The line encoder: the exact bytes of known lines, the margins and the sentinel byte, a
// reference encoder on random lines, and decoding its output back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "faxdata/t4.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

// The buffer has 16 spare bytes filled with 0xEE, so `out[n]` can be checked even when n is the
// maximum. A result of -1 fails the first expectation and gives empty `Bytes`, without indexing
// before the buffer.
Bytes encode(Line& line, int left, int right) {
    std::uint8_t out[t4_max_encoded_line + 16];
    std::memset(out, 0xEE, sizeof out);
    const int n = t4_encode_line(out, line.data(), left, right);
    EXPECT_GE(n, 1);
    EXPECT_LE(n, t4_max_encoded_line);
    EXPECT_EQ(out[n < 0 ? 0 : n], 0xEE) << "written past the count";
    return Bytes(out, out + (n < 0 ? 0 : n));
}

Line filled(std::uint8_t byte) {
    Line line;
    line.fill(byte);
    return line;
}

// Each code starts with the 12-bit EOL, and bits fill a byte from its lowest bit up. All white is
// EOL, 010011011 (white 1728), 00110101 (white 0), then three zero bits to fill the byte: 12 + 9 +
// 8 + 3 = 32 bits, or 00 28 9B 15.
TEST(T4Encode, KnownLines) {
    struct Case {
        const char* name;
        Line line;
        int left, right;
        Bytes expected;
    };
    // Pixels run from the top bit of a byte down, and a 1 is black, so 0x80 sets pixel 0 alone. A
    // line's runs start with white, so this one is coded as white 0, black 1, white 1727.
    Line first_black{};
    first_black[0] = 0x80;
    const Case cases[] = {
        {"all white", Line{}, 0, 0, {0x00, 0x28, 0x9B, 0x15}},
        {"first pixel black", first_black, 0, 0, {0x00, 0xC8, 0x2A, 0x83, 0x05}},
        {"all black", filled(0xFF), 0, 0, {0x00, 0xC8, 0x0A, 0x4C, 0x61, 0x07}},
        {"black between margins of 8", filled(0xFF), 8, 8, {0x00, 0x98, 0x81, 0x09, 0x98, 0x64}},
        {"margins fill the line", filled(0xFF), 1000, 728, {0x00, 0x28, 0x9B, 0x15}},
        {"left margin is the line", filled(0xFF), 1728, 0, {0x00, 0x28, 0x9B, 0x15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `encode` needs a line it may modify and the case is const, so it gets a copy.
        Line line = c.line;
        EXPECT_EQ(encode(line, c.left, c.right), c.expected);
    }
}

// 0xAA starts black and so needs an 8-bit white 0 first: 12 + 8 + 864 pairs of 3 + 6 bits = 7796
// bits, rounded up to 975 bytes. 0x55 starts white and does without it: 7788 bits, 974 bytes.
TEST(T4Encode, AlternatingPixelsTake975Bytes) {
    Line line = filled(0xAA);
    EXPECT_EQ(encode(line, 0, 0).size(), 975u);
    Line other = filled(0x55);
    EXPECT_EQ(encode(other, 0, 0).size(), 974u);
}

TEST(T4Encode, BitmapAndTheByteAfterItAreLeftAsTheyWere) {
    struct Case {
        int left, right;
        std::size_t sentinel;  // index of the first byte after the bitmap
    };
    // The bitmap takes 1728 - left - right pixels, rounded up to whole bytes. Margins 864 and 860
    // leave 4 pixels, so the byte after it is at 1; margins that fill the line leave no bitmap, so
    // it is at 0.
    const Case cases[] = {{0, 0, 216},   {8, 8, 214},    {3, 0, 216}, {0, 5, 216},
                          {864, 860, 1}, {1000, 728, 0}, {1, 1, 216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "+" + std::to_string(c.right));
        std::vector<std::uint8_t> buffer(300, 0x3C);
        std::uint8_t out[t4_max_encoded_line];
        t4_encode_line(out, buffer.data(), c.left, c.right);
        EXPECT_EQ(buffer[c.sentinel], 0x3C);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.size(), 0x3C), buffer);
    }
}

// Bits of the last bitmap byte beyond the last pixel, and whatever lies after the sentinel
// position, do not reach the output.
TEST(T4Encode, BytesBeyondThePixelsDoNotMatter) {
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        const int left = static_cast<int>(rng() % 100);
        const int right = static_cast<int>(rng() % 100);
        const int pixels = t4_line_width - left - right;
        std::vector<std::uint8_t> a(300);
        for (auto& b : a) {
            b = static_cast<std::uint8_t>(rng());
        }
        std::vector<std::uint8_t> b = a;
        // With 1721 pixels, `last` is 215 and `used` is 1, so the mask 0x7F flips the seven spare
        // bits. With 1720, `used` is 8 and the mask is 0: the last byte is full and must stay
        // equal in both buffers.
        const int last = (pixels - 1) / 8;
        const int used = pixels - 8 * last;  // pixels in the last byte
        b[last] = static_cast<std::uint8_t>(b[last] ^ (0xFF >> used));
        // Complementing makes every later byte differ for certain, the one directly after the
        // bitmap included.
        for (std::size_t k = last + 1; k < b.size(); ++k) {
            b[k] = static_cast<std::uint8_t>(~b[k]);
        }
        std::uint8_t out_a[t4_max_encoded_line], out_b[t4_max_encoded_line];
        const int na = t4_encode_line(out_a, a.data(), left, right);
        const int nb = t4_encode_line(out_b, b.data(), left, right);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, std::memcmp(out_a, out_b, static_cast<std::size_t>(na)));
    }
}

TEST(T4Encode, MatchesReferenceEncoderOnRandomLines) {
    std::vector<Line> lines = t4_testing::random_lines(600, 11);
    const auto text = t4_testing::text_page(300, 3);
    lines.insert(lines.end(), text.begin(), text.end());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        // The encoder works on a copy, so the reference codes the untouched line even if the
        // encoder should change its input.
        Line line = lines[i];
        ASSERT_EQ(encode(line, 0, 0), t4_testing::reference_encode_line(lines[i]));
    }
}

// With margins, the output is that of the full line: margins white, the bitmap between.
TEST(T4Encode, MarginsAreWhite) {
    std::mt19937 rng(5);
    const auto lines = t4_testing::random_lines(300, 12);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int left = static_cast<int>(rng() % 300);
        const int right = static_cast<int>(rng() % 300);
        SCOPED_TRACE("margins " + std::to_string(left) + " " + std::to_string(right));
        Line bitmap = lines[i];
        Line full{};
        // The bitmap starts at its own pixel 0, which lands at pixel `left` of the full line. Its
        // last left + right pixels are not used.
        for (int x = 0; x < t4_line_width - left - right; ++x) {
            t4_testing::set_pixel(full, left + x, t4_testing::pixel(bitmap, x));
        }
        ASSERT_EQ(encode(bitmap, left, right), t4_testing::reference_encode_line(full));
    }
}

TEST(T4Encode, MarginsOutOfRangeWriteNothing) {
    struct Case {
        int left, right;
    };
    // 1000 + 729 is one pixel more than the line; 1000 + 728, which just fills it, is accepted in
    // KnownLines.
    const Case cases[] = {{-1, 0}, {0, -8}, {1000, 729}, {1729, 0}, {0, 1729}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.right));
        Line line = filled(0x5A);
        std::uint8_t out[8] = {};
        EXPECT_EQ(t4_encode_line(out, line.data(), c.left, c.right), -1);
        EXPECT_EQ(line, filled(0x5A));
        EXPECT_EQ(out[0], 0);
    }
}

TEST(T4Encode, WriteRtc) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(t4_write_rtc(f), 1u);
    // A stream must be repositioned between writing and reading.
    std::rewind(f);
    std::uint8_t got[16];
    EXPECT_EQ(std::fread(got, 1, sizeof got, f), 9u);
    EXPECT_EQ(Bytes(got, got + 9), (Bytes{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80}));
    std::fclose(f);

    // On Linux, writes to this device fail for lack of space. Where it can't be opened, the
    // failure check is left out.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full != nullptr) {
        // With buffering, the nine bytes could wait in memory and the write would seem to succeed.
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(t4_write_rtc(full), 0u);
        std::fclose(full);
    }
}

// Encoded lines, margins included, decode back to the same pixels.
TEST(T4Encode, OutputDecodesBack) {
    std::mt19937 rng(9);
    std::vector<Line> expected;
    Bytes page;
    for (const Line& source : t4_testing::random_lines(400, 21)) {
        const int left = rng() % 4 == 0 ? static_cast<int>(rng() % 200) : 0;
        const int right = rng() % 4 == 0 ? static_cast<int>(rng() % 200) : 0;
        Line bitmap = source;
        Line full{};
        for (int x = 0; x < t4_line_width - left - right; ++x) {
            t4_testing::set_pixel(full, left + x, t4_testing::pixel(bitmap, x));
        }
        expected.push_back(full);
        Bytes code = encode(bitmap, left, right);
        page.insert(page.end(), code.begin(), code.end());
    }
    // Six EOLs. The first ends the last line; the other five each decode as a line of length 0,
    // hence the five zeros expected before -1.
    page.insert(page.end(), {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80});

    t4_testing::DataStream stream(page);
    t4_testing::begin(stream);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);  // the first line's EOL
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        ASSERT_EQ(t4_decode_line(line.data()), t4_line_width);
        ASSERT_EQ(0, std::memcmp(line.data(), expected[i].data(), t4_line_bytes));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t4_decode_line(line.data()), 0);
    }
    EXPECT_EQ(t4_decode_line(line.data()), -1);
}

// The encoder keeps its own state: a decode-and-re-encode loop over a page gives the page.
TEST(T4Encode, InterleavesWithDecoding) {
    const Bytes page = t4_testing::encode_page(t4_testing::text_page(2200, 4));
    t4_testing::DataStream stream(page);
    t4_testing::begin(stream);
    Bytes again;
    Line line;
    std::uint8_t out[t4_max_encoded_line];
    int result;
    // This takes the EOL before the first line. It isn't copied to `again`, because the encoder
    // puts an EOL before each line itself.
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    int lines = 0;
    while ((result = t4_decode_line(line.data())) == t4_line_width) {
        const int n = t4_encode_line(out, line.data(), 0, 0);
        again.insert(again.end(), out, out + n);
        ++lines;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lines, 2200);
    // The loop stops at the first empty line of the RTC, so the mark has to be added here for the
    // pages to match.
    again.insert(again.end(), {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80});
    EXPECT_EQ(again, page);
}

TEST(T4Encode, ThreadsEncodeSideBySide) {
    // The encoder keeps no state between calls: threads coding different lines at once each
    // get what one thread alone gets.
    const std::vector<t4_testing::Line> lines = t4_testing::random_lines(200, 16);
    std::vector<t4_testing::Bytes> alone;
    for (t4_testing::Line line : lines) {
        t4_testing::Bytes out(t4_max_encoded_line);
        out.resize(static_cast<std::size_t>(t4_encode_line(out.data(), line.data(), 0, 0)));
        alone.push_back(out);
    }
    // One counter per thread, so the threads need no lock; they are read only after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    // 7 and 200 have no common factor, so each round visits every line once. The
                    // step of 31 starts the threads on different lines: 0, 31, 62 and 93.
                    const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 31) % lines.size();
                    t4_testing::Line line = lines[k];
                    t4_testing::Bytes out(t4_max_encoded_line);
                    out.resize(
                        static_cast<std::size_t>(t4_encode_line(out.data(), line.data(), 0, 0)));
                    wrong[static_cast<std::size_t>(t)] += out != alone[k];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
