// The bitmaps and PBM images of bitmap.h.
#include "tests/support/bitmap.h"

#include <cctype>
#include <stdexcept>

namespace testing_support {

// The same size and seed give the same page, since all variation comes from the generator below.
Bitmap draw_page(int width, int height, unsigned seed) {
    Bitmap b{width, height, {}};
    b.bits.assign(b.row_bytes() * static_cast<std::size_t>(height), 0);
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state](unsigned n) {
        // Unsigned arithmetic wraps, which this generator relies on. The result is taken from the
        // upper 16 bits because the low bits of such a sequence repeat after very few steps.
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    const int margin = width / 12;
    // Text lines are 12 rows high and start 24 rows apart; a line is begun only if more than 14
    // rows remain.
    for (int top = height / 20; top + 14 < height; top += 24) {
        int x = margin + static_cast<int>(next(20));
        while (x < width - margin) {
            const int word = 10 + static_cast<int>(next(60));
            for (int y = top; y < top + 12; ++y) {
                // A word is 10 to 69 pixels wide and is cut at the right margin. Of every 7
                // columns the first 4 carry ink, and about one pixel in nine of those is left
                // white.
                for (int dx = 0; dx < word && x + dx < width - margin; ++dx) {
                    // letters: vertical strokes with gaps, some pixels left out
                    if ((dx % 7) < 4 && next(9) != 0) {
                        b.set(x + dx, y);
                    }
                }
            }
            x += word + 8 + static_cast<int>(next(12));
        }
    }
    return b;
}

// The rows are copied as they are, because raw PBM uses the same layout: padded to whole bytes,
// leftmost pixel in bit 7, 1 for black.
std::string to_p4(const Bitmap& b) {
    std::string s = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    s.append(b.bits.begin(), b.bits.end());
    return s;
}

std::string to_p1(const Bitmap& b) {
    std::string s =
        "P1\n# drawn by a test\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            s += b.pixel(x, y) ? '1' : '0';
            // Breaking after 35 digits keeps lines short, as plain PBM asks. The extra line ends
            // are harmless, since white space between pixels has no meaning.
            if (x % 35 == 34) {
                s += '\n';
            }
        }
        s += '\n';
    }
    return s;
}

std::vector<Bitmap> parse_p4_stream(const std::string& bytes) {
    std::vector<Bitmap> images;
    std::size_t at = 0;
    auto skip_space = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                at = bytes.find('\n', at);
                // A comment without a line end runs to the end of the input.
                at = at == std::string::npos ? bytes.size() : at;
            } else if (std::isspace(static_cast<unsigned char>(bytes[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skip_space();
        std::size_t start = at;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at]))) {
            ++at;
        }
        if (start == at) {
            throw std::runtime_error("no number at " + std::to_string(start));
        }
        return std::stoi(bytes.substr(start, at - start));
    };
    for (;;) {
        skip_space();
        // The stream may end only between images, so empty input gives an empty list.
        if (at == bytes.size()) {
            return images;
        }
        if (bytes.compare(at, 2, "P4") != 0) {
            throw std::runtime_error("not P4 at " + std::to_string(at));
        }
        at += 2;
        Bitmap b;
        b.width = number();
        b.height = number();
        // Skipping more would be wrong: the first raster byte may itself look like a space or a
        // '#'.
        ++at;  // the one white-space character
        const std::size_t size = b.row_bytes() * static_cast<std::size_t>(b.height);
        if (at + size > bytes.size()) {
            throw std::runtime_error("truncated raster");
        }
        b.bits.assign(bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at + size));
        at += size;
        images.push_back(std::move(b));
    }
}

Bitmap centre_on_fax_line(const Bitmap& b) {
    Bitmap c{1728, b.height, {}};
    c.bits.assign(c.row_bytes() * static_cast<std::size_t>(b.height), 0);
    // An odd remainder puts the extra pixel on the right: a width of 1701 gives 27 / 2 = 13 on the
    // left and 14 on the right. The bitmap must not be wider than 1728, as set does not check its
    // range.
    const int left = (1728 - b.width) / 2;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            if (b.pixel(x, y)) {
                c.set(x + left, y);
            }
        }
    }
    return c;
}

}  // namespace testing_support
