// Helpers for the T.4 codec's tests and benchmarks: bit strings, page data in temporary
// streams, scan lines, text-like pages, simple reference coders, and PBM images.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "faxdata/t4.h"

namespace t4_testing {

using Bytes = std::vector<std::uint8_t>;
using Line = std::array<std::uint8_t, t4_line_buffer_size>;  // 216 bytes and the spare byte

// Bytes from a bit string in stream order ('0' and '1'; anything else is ignored), the first
// bit in bit 0 of the first byte; the last byte is padded with 0 bits.
Bytes stream_bytes(std::string_view bits);
// The stream bits of `bytes`, bit 0 of every byte first.
std::string stream_bits(const Bytes& bytes);
// A T.4 code word as its bit string, e.g. "00110101" for white 0.
std::string code_bits(int run, bool black);
// The codes of a run as T.4 writes it: make-up codes of at most 2560 each, then a
// terminating code.
std::string run_bits(int run, bool black);
inline constexpr std::string_view eol_bits = "000000000001";

// Where the codec's bit cursor stands.
inline T4Position position() {
    T4Position p{};
    t4_get_position(&p);
    return p;
}

// A temporary file holding `data`, positioned at its start; closed when the object goes.
class DataStream {
  public:
    explicit DataStream(const Bytes& data);
    ~DataStream();
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;
    std::FILE* get() const { return file_; }

  private:
    std::FILE* file_;
};

// Sets the codec's input up on a stream at its start (asserts success).
void begin(const DataStream& stream);

Line white_line();
bool pixel(const Line& line, int x);
void set_pixel(Line& line, int x, bool black);
// Sets pixels [from, to) to black.
void fill_black(Line& line, int from, int to);
// The runs of a line's 1728 pixels, alternating, starting with white (possibly 0).
std::vector<int> runs_of(const Line& line);

// A page of text-like content: margins, rows of glyphs made of strokes, blank space between
// rows, 1728 pixels wide. The same seed gives the same page.
std::vector<Line> text_page(int lines, unsigned seed);
// A dense page, like a halftoned photograph: a smoothly varying grey, ordered-dithered, so that
// most runs are 1 to 4 pixels long. Every line starts white (a line of alternating pixels that
// starts black has one run more than pixels, which some decoders cannot hold).
std::vector<Line> halftone_page(int lines, unsigned seed);
// A letter-like page: wide margins, a letterhead, an address and a few paragraphs of text
// lines near the top, and white below them; about 90 % of the lines are white.
std::vector<Line> letter_page(int lines, unsigned seed);
// Random lines of several kinds (noise, runs of random lengths, mostly white with specks).
std::vector<Line> random_lines(int lines, unsigned seed);

// The ITU-T test charts 1 to 8 as Debian's jbigkit-testdata holds them (ccittN.jbg), read
// through jbgtopbm: 1728 x 2376 each. Where the charts are looked for (T4_CHARTS_DIR, else
// /usr/share/jbigkit-testdata), and whether chart n and jbgtopbm are there.
std::string itu_chart_path(int n);
bool have_itu_charts();
// Chart n's lines; false (with `error`) when it cannot be read.
bool itu_chart(int n, std::vector<Line>& lines, std::string& error);

// Encodes the lines with t4_encode_line and appends the RTC.
Bytes encode_page(const std::vector<Line>& lines);

// A reference encoder, bit by bit from the code lists: what t4_encode_line writes for margins
// of 0 (EOL, runs, fill to a byte boundary).
Bytes reference_encode_line(const Line& line);

// PBM (P4) images of t4_line_width columns (through tests/support/bitmap.h).
Bytes pbm_image(const std::vector<Line>& lines);
bool parse_pbm(const Bytes& image, std::vector<Line>& lines, std::string& error);

// Runs a program (looked up on the PATH) with `input` on its standard input; false when it
// could not run or ended with a status other than 0.
bool run_filter(const std::vector<std::string>& argv, const Bytes& input, Bytes& output);

}  // namespace t4_testing
