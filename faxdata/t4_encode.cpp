// The T.4 line encoder (Modified Huffman, ITU-T T.4) and the end-of-page writer. The encoder's
// state is its own, so lines can be encoded while an input is being decoded.
#include <bit>
#include <cstring>

#include "faxdata/t4.h"
#include "faxdata/t4_tables.h"

namespace {

// The encoder's state during a line; each line starts afresh, nothing carries over.
struct Encoder {
    // Output: code bits not yet stored, first bit in bit 0, fewer than 32 between codes.
    std::uint8_t* out_pos = nullptr;
    std::uint64_t out_acc = 0;
    int out_bits = 0;
    // Input: a copy of the bitmap's pixels, those past the last one cleared, and 16 white
    // bytes after them, so that the run finder reads whole words without an end test.
    std::uint8_t pixels[t4_line_bytes + 16];
    int count = 0;   // pixels in the bitmap
    int in_pos = 0;  // the next pixel of the bitmap to be read
    int lead = 0;    // white pixels in front of it that the next white run takes (the margin)
    int white_run = 0;
    int black_run = 0;
};

Encoder enc;

void t4_begin_output(Encoder& e, std::uint8_t* out) {
    e.out_pos = out;
    e.out_acc = 0;
    e.out_bits = 0;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Appends up to 32 code bits in stream order; whole bytes leave 4 at a time.
inline void put_bits(Encoder& e, std::uint32_t bits, int length) {
    e.out_acc |= static_cast<std::uint64_t>(bits) << e.out_bits;
    e.out_bits += length;
    if (e.out_bits >= 32) {
        store_le32(e.out_pos, static_cast<std::uint32_t>(e.out_acc));
        e.out_pos += 4;
        e.out_acc >>= 32;
        e.out_bits -= 32;
    }
}

inline void t4_put_code(Encoder& e, T4Code code) {
    put_bits(e, code.code, code.length);
}

// A run is at most one make-up code and one terminating code (runs up to 2560 + 63); the
// two go out together (26 bits at most).
inline void put_run(Encoder& e, const T4CodeTable& table, int n) {
    const T4Code terminating = table.terminating[n % 64];
    if (n < 64) {
        t4_put_code(e, terminating);
        return;
    }
    const T4Code makeup = table.makeup[n / 64];
    put_bits(e, makeup.code | static_cast<std::uint32_t>(terminating.code) << makeup.length,
             makeup.length + terminating.length);
}

inline void t4_put_white(Encoder& e, int n) {
    put_run(e, white_codes, n);
}
inline void t4_put_black(Encoder& e, int n) {
    put_run(e, black_codes, n);
}
inline void t4_put_eol(Encoder& e) {
    t4_put_code(e, eol_code);
}

// Zero fill to the byte boundary: 1 to 8 bits, a whole 0 byte when the codes end on one.
inline void t4_flush_output(Encoder& e) {
    if (e.out_bits % 8 == 0) {
        e.out_bits += 8;
    }
    for (; e.out_bits > 0; e.out_bits -= 8) {
        *e.out_pos++ = static_cast<std::uint8_t>(e.out_acc);
        e.out_acc >>= 8;
    }
    e.out_acc = 0;
    e.out_bits = 0;
}

// The 64 pixels from byte `byte` on, the first in bit 63.
inline std::uint64_t pixel_word(const Encoder& e, int byte) {
    std::uint64_t w;
    std::memcpy(&w, e.pixels + byte, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// The first black pixel at or after x, or the pixel count when there is none.
inline int next_black(const Encoder& e, int x) {
    while (x < e.count) {
        const std::uint64_t w = pixel_word(e, x >> 3) << (x & 7);
        if (w != 0) {
            return x + std::countl_zero(w);
        }
        x += 64 - (x & 7);
    }
    return e.count;
}

// The first white pixel at or after x; the pixels after the bitmap are white.
inline int next_white(const Encoder& e, int x) {
    for (;;) {
        const std::uint64_t w = ~pixel_word(e, x >> 3) << (x & 7);
        if (w != 0) {
            return x + std::countl_zero(w);
        }
        x += 64 - (x & 7);
    }
}

// Finds the next white run and the black run after it, up to the end of the bitmap: up to 64
// pixels at a time, so that a run costs one or two word tests.
inline void t4_next_runs(Encoder& e) {
    const int black = next_black(e, e.in_pos);
    e.white_run = e.lead + black - e.in_pos;
    e.lead = 0;
    e.in_pos = black < e.count ? next_white(e, black) : black;
    e.black_run = e.in_pos - black;
}

}  // namespace

int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin) {
    if (left_margin < 0 || right_margin < 0 || left_margin > t4_line_width - right_margin) {
        return -1;
    }
    const int limit = t4_line_width - right_margin;  // where the right margin begins
    Encoder& e = enc;
    e.count = limit - left_margin;
    const int bytes = (e.count + 7) / 8;
    std::memcpy(e.pixels, line, static_cast<std::size_t>(bytes));
    if (e.count % 8 != 0) {
        e.pixels[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (e.count % 8));
    }
    std::memset(e.pixels + bytes, 0, sizeof e.pixels - static_cast<std::size_t>(bytes));
    e.in_pos = 0;
    e.lead = left_margin;

    t4_begin_output(e, out);
    t4_put_eol(e);     // every line starts with an EOL
    int position = 0;  // pixels of the line coded so far, margin included
    for (;;) {
        t4_next_runs(e);
        position += e.white_run;
        if (position >= limit) {
            // White to the end of the line, right margin included.
            t4_put_white(e, e.white_run + t4_line_width - position);
            break;
        }
        t4_put_white(e, e.white_run);
        position += e.black_run;
        if (position >= limit) {
            // The run finder ends every run at the end of the bitmap: nothing to cut here.
            t4_put_black(e, e.black_run);
            if (right_margin > 0) {
                t4_put_white(e, right_margin);
            }
            break;
        }
        t4_put_black(e, e.black_run);
    }
    t4_flush_output(e);
    return static_cast<int>(e.out_pos - out);
}

std::size_t t4_write_rtc(std::FILE* stream) {
    return std::fwrite(rtc_bytes, sizeof rtc_bytes, 1, stream);
}
