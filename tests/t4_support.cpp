// Helpers for the T.4 codec's tests and benchmarks.
#include "t4_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "faxdata/t4_tables.h"
#include "tests/support/bitmap.h"
#include "tests/support/bits.h"
#include "tests/support/run_tool.h"

namespace t4_testing {

namespace {

// Moves data between the forms the codec tests work with (code bits, scan lines and PBM images)
// and makes the page content they run on. A code word keeps its first transmitted bit in bit 0, so
// bit strings are built from the low end up, while pixels lie from the high bit of a byte down.
// Run lengths link the two sides: a line splits into alternating runs that start with white, and
// the code lists turn these into an encoding made without t4_encode_line. Failures while setting
// up a stream abort the process; chart, PBM and program failures come back as false.
std::string as_bits(const T4Code& code) {
    std::string bits;
    for (int i = 0; i < code.length; ++i) {
        bits += (code.code >> i) & 1 ? '1' : '0';
    }
    return bits;
}

std::string makeup_bits(int run, bool black) {
    // Index 1 stands for 64 pixels and index 40 for 2560. The division drops any remainder: a run
    // of 100 picks the code for 64, and the caller has to add the code for the other 36.
    return as_bits((black ? black_codes : white_codes).makeup[run / 64]);
}

}  // namespace

Bytes stream_bytes(std::string_view bits) {
    const std::string packed = testing_support::pack_bits(bits);
    return Bytes(packed.begin(), packed.end());
}

std::string stream_bits(const Bytes& bytes) {
    return testing_support::unpack_bits(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// From 64 up only the make-up code comes back, so `run` must then be a multiple of 64; run_bits
// handles the lengths in between.
std::string code_bits(int run, bool black) {
    if (run < 64) {
        return as_bits((black ? black_codes : white_codes).terminating[run]);
    }
    return makeup_bits(run, black);
}

// The loop leaves at most 2623, the longest run that one make-up code and one terminating code can
// hold (2560 + 63). A terminating code follows even when the remainder is 0: 1728 gives make-up
// 1728 and terminating 0, while 5000 gives 2560, 2432 and 8.
std::string run_bits(int run, bool black) {
    std::string bits;
    while (run >= 2560 + 64) {
        bits += makeup_bits(2560, black);
        run -= 2560;
    }
    if (run >= 64) {
        bits += makeup_bits(run, black);
    }
    return bits + code_bits(run % 64, black);
}

DataStream::DataStream(const Bytes& data) : file_(std::tmpfile()) {
    if (file_ == nullptr) {
        std::abort();
    }
    // Written as one item, so the result is 1 only if all the bytes were taken. Empty data must
    // skip the call, because fwrite returns 0 for an item of size 0 and that would look like a
    // failure.
    if (!data.empty() && std::fwrite(data.data(), data.size(), 1, file_) != 1) {
        std::abort();
    }
    // C requires a flush or a repositioning between writing to an update stream and reading from
    // it. The rewind then puts the position back on the first byte.
    std::fflush(file_);
    std::rewind(file_);
}

DataStream::~DataStream() {
    // A file made by tmpfile is removed when it is closed, so no other clean-up is needed.
    std::fclose(file_);
}

// Nothing here rewinds the stream, so a test can seek past a header first and have its input begin
// there. The set-up call sits in an ordinary condition and not in an assert, so it also runs when
// NDEBUG is defined.
void begin(const DataStream& stream) {
    if (t4_begin_input(stream.get()) != 0) {
        std::abort();
    }
}

Line white_line() {
    return Line{};
}

bool pixel(const Line& line, int x) {
    // Pixel 0 is the high bit of byte 0, the reverse of the code stream's bit order. For x = 10
    // this takes byte 1 and shifts it by 5. The caller must keep x inside the line.
    return (line[x / 8] >> (7 - x % 8)) & 1;
}

void set_pixel(Line& line, int x, bool black) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    line[x / 8] = static_cast<std::uint8_t>(black ? line[x / 8] | mask : line[x / 8] & ~mask);
}

void fill_black(Line& line, int from, int to) {
    for (int x = from; x < to; ++x) {
        set_pixel(line, x, true);
    }
}

// The current colour begins as white, so a line whose first pixel is black records a run of 0 at x
// = 0. That keeps white runs at even indexes and black runs at odd ones, which
// reference_encode_line depends on. The runs add up to 1728; an all-white line gives the single
// run 1728.
std::vector<int> runs_of(const Line& line) {
    std::vector<int> runs;
    bool colour = false;
    int length = 0;
    for (int x = 0; x < t4_line_width; ++x) {
        if (pixel(line, x) != colour) {
            runs.push_back(length);
            colour = !colour;
            length = 0;
        }
        ++length;
    }
    runs.push_back(length);
    return runs;
}

std::vector<Line> text_page(int lines, unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    // A font of 60 glyphs, 20 rows by up to 18 columns, each made of a few strokes.
    constexpr int glyph_rows = 20;
    struct Glyph {
        int width;
        std::array<std::uint32_t, glyph_rows> rows;  // bit c = column c black
    };
    std::vector<Glyph> font(60);
    for (Glyph& g : font) {
        g.width = uniform(8, 18);
        g.rows = {};
        const int strokes = uniform(2, 4);
        for (int s = 0; s < strokes; ++s) {
            const int kind = uniform(0, 2);
            const int thick = uniform(2, 3);
            if (kind == 0) {  // vertical
                const int c = uniform(0, g.width - thick);
                const int top = uniform(0, 6);
                const int bottom = uniform(14, glyph_rows);
                for (int r = top; r < bottom; ++r) {
                    // Sets `thick` adjacent bits from column c. As c is at most width - thick, the
                    // stroke stays inside the glyph: width 18 and thickness 3 allow c = 15, which
                    // fills columns 15 to 17.
                    g.rows[r] |= ((1u << thick) - 1) << c;
                }
            } else if (kind == 1) {  // horizontal
                const int r0 = uniform(0, glyph_rows - thick);
                // c0 is at most half the width and c1 at least one more, so the stroke is never
                // empty.
                const int c0 = uniform(0, g.width / 2);
                const int c1 = uniform(g.width / 2 + 1, g.width);
                for (int r = r0; r < r0 + thick; ++r) {
                    for (int c = c0; c < c1; ++c) {
                        g.rows[r] |= 1u << c;
                    }
                }
            } else {  // diagonal
                for (int r = 0; r < glyph_rows; ++r) {
                    const int c = r * (g.width - thick) / glyph_rows;
                    g.rows[r] |= ((1u << thick) - 1) << c;
                }
            }
        }
    }

    std::vector<Line> page(static_cast<std::size_t>(lines), Line{});
    const int left = 140;
    const int right = t4_line_width - 140;
    int y = uniform(80, 120);
    while (y + glyph_rows < lines - 80) {
        // One row of text: words of glyphs; sometimes a short last line of a paragraph.
        const int end = uniform(0, 5) == 0 ? uniform(left + 200, right) : right;
        int x = left + (uniform(0, 6) == 0 ? 60 : 0);
        while (true) {
            const int letters = uniform(1, 9);
            int word_end = x;
            for (int i = 0; i < letters; ++i) {
                // The word is measured with the first glyph's width, before its own glyphs are
                // drawn. Widths run from 8 to 18, so nine letters can pass `end` by at most 90
                // pixels, which the 140-pixel right margin takes up.
                word_end += font[0].width + 3;
            }
            if (word_end > end) {
                break;
            }
            for (int i = 0; i < letters; ++i) {
                const Glyph& g = font[static_cast<std::size_t>(uniform(0, 59))];
                for (int r = 0; r < glyph_rows; ++r) {
                    for (int c = 0; c < g.width; ++c) {
                        if ((g.rows[r] >> c) & 1) {
                            set_pixel(page[static_cast<std::size_t>(y + r)], x + c, true);
                        }
                    }
                }
                x += g.width + 3;
            }
            x += uniform(10, 16);
        }
        y += glyph_rows + uniform(10, 14);
        if (uniform(0, 7) == 0) {
            y += 30;  // paragraph break
        }
    }
    return page;
}

std::vector<Line> letter_page(int lines, unsigned seed) {
    // Text rows of the text page, cut to a letter's wide margins, in three blocks: a
    // letterhead, an address and the body; everything else white.
    const std::vector<Line> text = text_page(lines, seed);
    std::vector<Line> page(static_cast<std::size_t>(lines), Line{});
    const int left = 240;
    const int right = t4_line_width - 240;
    struct Block {
        int from;  // line of the text page
        int count;
        int to;  // line of the letter, as a share of the page in thousandths
    };
    const Block blocks[] = {{100, 30, 40}, {130, 64, 120}, {200, 128, 300}};
    for (const Block& b : blocks) {
        const int at = lines * b.to / 1000;
        // The two limits cut a block short on small pages, once where the source text ends and
        // once where the letter ends.
        for (int i = 0; i < b.count && b.from + i < lines && at + i < lines; ++i) {
            const Line& src = text[static_cast<std::size_t>(b.from + i)];
            Line& dst = page[static_cast<std::size_t>(at + i)];
            for (int x = left; x < right; ++x) {
                set_pixel(dst, x, pixel(src, x));
            }
        }
    }
    return page;
}

std::vector<Line> halftone_page(int lines, unsigned seed) {
    // The 8 x 8 ordered-dither thresholds, 0 to 63.
    static constexpr int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    // No random numbers are drawn here; the seed only shifts the grey pattern.
    const double phase = seed * 0.7;
    std::vector<Line> page(static_cast<std::size_t>(lines), Line{});
    for (int y = 0; y < lines; ++y) {
        for (int x = 1; x < t4_line_width; ++x) {
            // Grey from 0.15 to 0.85, varying over a few hundred pixels.
            const double grey =
                0.5 + 0.35 * std::sin(x / 97.0 + phase) * std::cos(y / 61.0 - phase);
            // Scaled by 64, the grey runs from 9.6 to 54.4, so apart from column 0, thresholds 0
            // to 9 come out black and 54 to 63 white. A grey of 0.5 gives 32 and blackens
            // thresholds 0 to 31, half of an 8 x 8 tile.
            if (grey * 64 > bayer[y % 8][x % 8] + 0.5) {
                set_pixel(page[static_cast<std::size_t>(y)], x, true);
            }
        }
    }
    return page;
}

std::vector<Line> random_lines(int lines, unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Line> out;
    for (int i = 0; i < lines; ++i) {
        Line line{};
        switch (uniform(0, 3)) {
            case 0:  // noise
                // Noise goes into the pixel bytes only; the spare byte stays 0.
                for (int b = 0; b < t4_line_bytes; ++b) {
                    line[b] = static_cast<std::uint8_t>(uniform(0, 255));
                }
                break;
            case 1: {  // runs of random lengths
                int x = 0;
                bool black = uniform(0, 1) == 1;
                while (x < t4_line_width) {
                    const int run = uniform(0, 3) == 0 ? uniform(1, 400) : uniform(1, 20);
                    if (black) {
                        // The last run may reach past the right edge, so its end is clamped to
                        // keep set_pixel inside the line.
                        fill_black(line, x, std::min(x + run, t4_line_width));
                    }
                    x += run;
                    black = !black;
                }
                break;
            }
            case 2:  // specks
                for (int s = uniform(0, 6); s > 0; --s) {
                    const int x = uniform(0, t4_line_width - 1);
                    fill_black(line, x, std::min(x + uniform(1, 3), t4_line_width));
                }
                break;
            default: {  // one black span
                // b is drawn from a upwards, so the span may be empty, which leaves the line
                // white, or cover all 1728 pixels.
                const int a = uniform(0, t4_line_width);
                const int b = uniform(a, t4_line_width);
                fill_black(line, a, b);
                break;
            }
        }
        out.push_back(line);
    }
    return out;
}

std::string itu_chart_path(int n) {
    const char* dir = std::getenv("T4_CHARTS_DIR");
    // An empty T4_CHARTS_DIR counts as unset; without that test the path would point into the root
    // directory.
    const std::string d = dir != nullptr && *dir != '\0' ? dir : "/usr/share/jbigkit-testdata";
    return d + "/ccitt" + std::to_string(n) + ".jbg";
}

bool have_itu_charts() {
    if (!testing_support::have_program("jbgtopbm")) {
        return false;
    }
    for (int n = 1; n <= 8; ++n) {
        if (!testing_support::file_exists(itu_chart_path(n))) {
            return false;
        }
    }
    return true;
}

bool itu_chart(int n, std::vector<Line>& lines, std::string& error) {
    Bytes image;
    if (!run_filter({"jbgtopbm", itu_chart_path(n)}, {}, image)) {
        error = "jbgtopbm could not read " + itu_chart_path(n);
        return false;
    }
    return parse_pbm(image, lines, error);
}

Bytes encode_page(const std::vector<Line>& lines) {
    Bytes out;
    std::uint8_t code[t4_max_encoded_line];
    for (const Line& line : lines) {
        // The encoder gets a writable copy, so the caller's page stays as it was.
        Line copy = line;
        const int n = t4_encode_line(code, copy.data(), 0, 0);
        out.insert(out.end(), code, code + n);
    }
    out.insert(out.end(), t4_rtc_bytes, t4_rtc_bytes + sizeof t4_rtc_bytes);
    return out;
}

Bytes reference_encode_line(const Line& line) {
    // Starting with white matches runs_of, whose first run is white even if it is 0. An all-white
    // line gives 12 EOL bits, 9 for make-up 1728 and 8 for white 0; with 3 fill bits that makes 4
    // bytes.
    std::string bits(eol_bits);
    bool black = false;
    for (int run : runs_of(line)) {
        bits += run_bits(run, black);
        black = !black;
    }
    bits += std::string(8 - bits.size() % 8, '0');
    return stream_bytes(bits);
}

Bytes pbm_image(const std::vector<Line>& lines) {
    testing_support::Bitmap b{t4_line_width, static_cast<int>(lines.size()), {}};
    for (const Line& line : lines) {
        // The spare byte is left out, because it would shift every later row of the image by one
        // byte.
        b.bits.insert(b.bits.end(), line.begin(), line.begin() + t4_line_bytes);
    }
    const std::string image = testing_support::to_p4(b);
    return Bytes(image.begin(), image.end());
}

bool parse_pbm(const Bytes& image, std::vector<Line>& lines, std::string& error) {
    std::vector<testing_support::Bitmap> images;
    try {
        images = testing_support::parse_p4_stream(std::string(image.begin(), image.end()));
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // The count is tested first, so images[0] is not read when there is none. `lines` is still
    // untouched on this path and after a parse error.
    if (images.size() != 1 || images[0].width != t4_line_width) {
        error = std::to_string(images.size()) + " images, the first " +
                std::to_string(images.empty() ? 0 : images[0].width) + " wide";
        return false;
    }
    const testing_support::Bitmap& b = images[0];
    lines.assign(static_cast<std::size_t>(b.height), Line{});
    for (int y = 0; y < b.height; ++y) {
        std::memcpy(lines[static_cast<std::size_t>(y)].data(),
                    b.bits.data() + static_cast<std::size_t>(y) * t4_line_bytes, t4_line_bytes);
    }
    return true;
}

// An empty argv ends as false too, since at(0) throws inside the try. `output` keeps its old
// content when the run throws, but is replaced when the program ends with a non-zero status.
bool run_filter(const std::vector<std::string>& argv, const Bytes& input, Bytes& output) {
    testing_support::TempDir dir;
    testing_support::ToolOptions options;
    options.stdin_path = dir.file("input");
    testing_support::write_file(options.stdin_path, std::string(input.begin(), input.end()));
    testing_support::ToolResult result;
    try {
        result = testing_support::run_tool(
            argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()), options);
    } catch (const std::exception&) {
        return false;
    }
    output.assign(result.out.begin(), result.out.end());
    return result.status == 0;
}

}  // namespace t4_testing
