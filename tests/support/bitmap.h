// Bitmaps for tests: rows of pixels in memory, text-like pages drawn into them, and PBM images
// (P4 raw, P1 plain) written from them and read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A bitmap: rows of (width + 7) / 8 bytes, leftmost pixel in bit 7, 1 black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool pixel(int x, int y) const { return (bits[y * row_bytes() + x / 8] >> (7 - x % 8)) & 1; }
    void set(int x, int y) {
        bits[y * row_bytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Text-like pages: lines of "words" of black blocks, different for each seed.
Bitmap draw_page(int width, int height, unsigned seed);
std::string to_p4(const Bitmap& b);
std::string to_p1(const Bitmap& b);
// Parses a stream of P4 images (as plyfax topbm and g3topbm write them; comments allowed in the
// header); throws on bad input.
std::vector<Bitmap> parse_p4_stream(const std::string& bytes);
// The bitmap centred on a 1728-pixel line, as plyfax frompbm places it.
Bitmap centre_on_fax_line(const Bitmap& b);

}  // namespace testing_support
