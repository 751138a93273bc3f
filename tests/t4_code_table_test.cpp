// The code words against an independent copy of ITU-T T.4's Table 2 (terminating codes) and
// Table 3 (make-up codes, and the extended make-up codes shared by both colours), written out
// here by hand, one code word a line. Nothing here is taken from the codec's own code lists, so
// a code word that is wrong there is caught in-process, by the decoder and by the encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faxdata/t4.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

struct Code {
    int run;
    const char* bits;  // in transmission order
};

const Code white_terminating[64] = {
    {0, "00110101"},  {1, "000111"},    {2, "0111"},      {3, "1000"},      {4, "1011"},
    {5, "1100"},      {6, "1110"},      {7, "1111"},      {8, "10011"},     {9, "10100"},
    {10, "00111"},    {11, "01000"},    {12, "001000"},   {13, "000011"},   {14, "110100"},
    {15, "110101"},   {16, "101010"},   {17, "101011"},   {18, "0100111"},  {19, "0001100"},
    {20, "0001000"},  {21, "0010111"},  {22, "0000011"},  {23, "0000100"},  {24, "0101000"},
    {25, "0101011"},  {26, "0010011"},  {27, "0100100"},  {28, "0011000"},  {29, "00000010"},
    {30, "00000011"}, {31, "00011010"}, {32, "00011011"}, {33, "00010010"}, {34, "00010011"},
    {35, "00010100"}, {36, "00010101"}, {37, "00010110"}, {38, "00010111"}, {39, "00101000"},
    {40, "00101001"}, {41, "00101010"}, {42, "00101011"}, {43, "00101100"}, {44, "00101101"},
    {45, "00000100"}, {46, "00000101"}, {47, "00001010"}, {48, "00001011"}, {49, "01010010"},
    {50, "01010011"}, {51, "01010100"}, {52, "01010101"}, {53, "00100100"}, {54, "00100101"},
    {55, "01011000"}, {56, "01011001"}, {57, "01011010"}, {58, "01011011"}, {59, "01001010"},
    {60, "01001011"}, {61, "00110010"}, {62, "00110011"}, {63, "00110100"},
};

const Code black_terminating[64] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
};

const Code white_makeup[27] = {
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

const Code black_makeup[27] = {
    {64, "0000001111"},      {128, "000011001000"},   {192, "000011001001"},
    {256, "000001011011"},   {320, "000000110011"},   {384, "000000110100"},
    {448, "000000110101"},   {512, "0000001101100"},  {576, "0000001101101"},
    {640, "0000001001010"},  {704, "0000001001011"},  {768, "0000001001100"},
    {832, "0000001001101"},  {896, "0000001110010"},  {960, "0000001110011"},
    {1024, "0000001110100"}, {1088, "0000001110101"}, {1152, "0000001110110"},
    {1216, "0000001110111"}, {1280, "0000001010010"}, {1344, "0000001010011"},
    {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Shared by both colours.
const Code extended_makeup[13] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

const std::string eol = "000000000001";

// The code words of a run of up to 1728 pixels from the lists above: a make-up code for the
// multiple of 64, if any, then a terminating code.
std::string run_code(int run, bool black) {
    const Code* terminating = black ? black_terminating : white_terminating;
    const Code* makeup = black ? black_makeup : white_makeup;
    std::string bits = run >= 64 ? makeup[run / 64 - 1].bits : "";
    return bits + terminating[run % 64].bits;
}

// Decodes one line of page data; gives the result and the line.
int decode(const std::string& bits, Line& line) {
    t4_testing::DataStream stream(t4_testing::stream_bytes(bits));
    t4_testing::begin(stream);
    return t4_decode_line(line.data());
}

// The bits t4_encode_line writes for a line of 1728 pixels.
std::string encoded_bits(Line line) {
    std::uint8_t out[t4_max_encoded_line];
    const int n = t4_encode_line(out, line.data(), 0, 0);
    EXPECT_GT(n, 0);
    return t4_testing::stream_bits(Bytes(out, out + (n > 0 ? n : 0)));
}

// The EOL, the runs (alternating, white first) and 1 to 8 0 bits that end on a byte boundary.
std::string expected_line(const std::vector<int>& runs) {
    std::string bits = eol;
    bool black = false;
    for (int run : runs) {
        bits += run_code(run, black);
        black = !black;
    }
    bits.append(8 - bits.size() % 8, '0');
    return bits;
}

// A line of the given runs, alternating, white first.
Line line_of(const std::vector<int>& runs) {
    Line line{};
    int x = 0;
    bool black = false;
    for (int run : runs) {
        if (black) {
            t4_testing::fill_black(line, x, x + run);
        }
        x += run;
        black = !black;
    }
    return line;
}

// A line of 1728 pixels that holds the code word of a run: a white run starts it, followed by
// black; a black run follows a white run of 1 and is followed by white. Black 0 can only end a
// black run of a multiple of 64, and black 1728 fills the line: both come after white 0.
std::vector<int> runs_around(int run, bool black) {
    if (run == t4_line_width || (black && run == 0)) {
        return black ? std::vector<int>{0, t4_line_width} : std::vector<int>{t4_line_width};
    }
    return black ? std::vector<int>{1, run, t4_line_width - 1 - run}
                 : std::vector<int>{run, t4_line_width - run};
}

void check_both_ways(const Code& code, bool black) {
    SCOPED_TRACE(std::string(black ? "black " : "white ") + std::to_string(code.run) + " " +
                 code.bits);
    // Decoding: the code word alone (after white 0 for black), closed by a terminating code of
    // 0 pixels for a make-up code and by an EOL, paints exactly that run.
    std::string bits = black ? std::string(white_terminating[0].bits) : "";
    bits += code.bits;
    if (code.run >= 64) {
        bits += (black ? black_terminating : white_terminating)[0].bits;
    }
    Line line;
    ASSERT_EQ(decode(bits + eol, line), code.run);
    EXPECT_EQ(t4_testing::position().offset * 8 + t4_testing::position().bit,
              static_cast<int>(bits.size() + eol.size()));
    Line expected{};
    if (black) {
        t4_testing::fill_black(expected, 0, code.run);
    }
    EXPECT_EQ(0, std::memcmp(line.data(), expected.data(), t4_line_bytes));

    // Encoding: a line with a run of that length gives that code word where the run is.
    const std::vector<int> runs = runs_around(code.run, black);
    EXPECT_EQ(encoded_bits(line_of(runs)), expected_line(runs));
}

TEST(T4CodeTable, TerminatingCodesBothWays) {
    for (int run = 0; run < 64; ++run) {
        ASSERT_EQ(white_terminating[run].run, run);
        ASSERT_EQ(black_terminating[run].run, run);
        check_both_ways(white_terminating[run], false);
        check_both_ways(black_terminating[run], true);
    }
}

TEST(T4CodeTable, MakeupCodesBothWays) {
    for (int m = 1; m <= 27; ++m) {
        ASSERT_EQ(white_makeup[m - 1].run, 64 * m);
        ASSERT_EQ(black_makeup[m - 1].run, 64 * m);
        check_both_ways(white_makeup[m - 1], false);
        check_both_ways(black_makeup[m - 1], true);
    }
}

// No line of 1728 pixels needs the extended make-up codes, so the encoder never writes them
// and every one of them takes the decoder past the end of a line. What shows is that each is a
// make-up code of that length in both colours: after it and a terminating code the line is too
// long, and the cursor stands just after the two.
TEST(T4CodeTable, ExtendedMakeupCodesAreReadInBothColours) {
    for (int m = 28; m <= 40; ++m) {
        const Code& code = extended_makeup[m - 28];
        ASSERT_EQ(code.run, 64 * m);
        for (bool black : {false, true}) {
            SCOPED_TRACE(std::string(black ? "black " : "white ") + code.bits);
            std::string bits = black ? std::string(white_terminating[0].bits) : "";
            bits += code.bits;
            bits += (black ? black_terminating : white_terminating)[5].bits;
            Line line;
            ASSERT_EQ(decode(bits + eol + "1111", line), t4_line_too_long);
            EXPECT_EQ(t4_testing::position().offset * 8 + t4_testing::position().bit,
                      static_cast<int>(bits.size()));
        }
    }
}

// Together with the EOL, the code words of each colour leave no bit string undecided: a
// complete prefix-free code up to the EOL's eight leading 0 bits. A code word written wrongly
// here would show as an overlap or a gap (a check of the lists above, not of the codec).
TEST(T4CodeTable, HandWrittenListsArePrefixFree) {
    for (bool black : {false, true}) {
        std::vector<std::string> words{"00000000"};  // where the EOL and fill begin
        for (const Code& c : black ? black_terminating : white_terminating) {
            words.emplace_back(c.bits);
        }
        for (const Code& c : black ? black_makeup : white_makeup) {
            words.emplace_back(c.bits);
        }
        for (const Code& c : extended_makeup) {
            words.emplace_back(c.bits);
        }
        double kraft = 0;
        for (const std::string& a : words) {
            kraft += 1.0 / static_cast<double>(1u << a.size());
            for (const std::string& b : words) {
                if (&a != &b) {
                    EXPECT_NE(b.compare(0, a.size(), a), 0) << a << " is a prefix of " << b;
                }
            }
        }
        EXPECT_LE(kraft, 1.0) << (black ? "black" : "white");
    }
}

}  // namespace
