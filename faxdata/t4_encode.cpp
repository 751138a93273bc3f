// The T.4 line encoder (Modified Huffman, ITU-T T.4) and the end-of-page writer. The encoder's
// state is its own, so lines can be encoded while an input is being decoded.
#include <bit>
#include <cstring>

#include "faxdata/t4.h"
#include "faxdata/t4_tables.h"

namespace {

// The whole code of a run of 0 to 1728 pixels in one entry: its make-up code (runs of 64 and
// more) followed by its terminating code, first bit in bit 0, in bits 0 to 25, and the number
// of bits in bits 26 to 31 (at most 13 + 12).
struct RunCodes {
    std::uint32_t entry[t4_line_width + 1];
};

consteval RunCodes run_codes(const T4CodeTable& table) {
    RunCodes codes{};
    for (int n = 0; n <= t4_line_width; ++n) {
        const T4Code terminating = table.terminating[n % 64];
        std::uint32_t code = terminating.code;
        int length = terminating.length;
        if (n >= 64) {
            const T4Code makeup = table.makeup[n / 64];
            code = makeup.code | code << makeup.length;
            length += makeup.length;
        }
        codes.entry[n] = code | static_cast<std::uint32_t>(length) << 26;
    }
    return codes;
}

constexpr RunCodes white_run_codes = run_codes(white_codes);
constexpr RunCodes black_run_codes = run_codes(black_codes);

// The encoder's state during a line; each line starts afresh, nothing carries over.
struct Encoder {
    // Output: whole bytes go into `code` as they fill; `acc` holds the `bits` (0 to 7 between
    // codes) not yet stored, first bit in bit 0. The line is coded here and copied out at the
    // end, so that the 8-byte stores never touch the caller's bytes past the line's code.
    std::uint8_t code[t4_max_encoded_line + 16];
    std::uint8_t* out_pos = nullptr;
    std::uint64_t acc = 0;
    int bits = 0;
    // Input: a copy of the bitmap's pixels, those past the last one cleared, and 16 white
    // bytes after them, so that the run finder reads whole words without an end test.
    std::uint8_t pixels[t4_line_bytes + 16];
    int count = 0;  // pixels in the bitmap
    // The run finder: the next pixel of the bitmap to be read, and the pixels from there to the
    // end of its 64-pixel word, the first in bit 63, 0 bits after them.
    int x = 0;
    std::uint64_t word = 0;
};

Encoder enc;

// Appends up to 56 code bits in stream order: the bits held and the new ones are stored as 8
// bytes, and the whole bytes among them are kept.
inline void put_bits(Encoder& e, std::uint64_t bits, int length) {
    e.acc |= bits << e.bits;
    e.bits += length;
    std::uint64_t bytes = e.acc;
    if constexpr (std::endian::native == std::endian::big) {
        bytes = __builtin_bswap64(bytes);  // the first bits go into the first byte
    }
    std::memcpy(e.out_pos, &bytes, sizeof bytes);
    const int whole = e.bits >> 3;  // at most 7
    e.out_pos += whole;
    e.acc >>= 8 * whole;
    e.bits &= 7;
}

inline std::uint64_t code_of(const RunCodes& codes, int n) {
    return codes.entry[n] & 0x3FFFFFF;
}

inline int length_of(const RunCodes& codes, int n) {
    return static_cast<int>(codes.entry[n] >> 26);
}

inline void t4_put_white(Encoder& e, int n) {
    put_bits(e, code_of(white_run_codes, n), length_of(white_run_codes, n));
}
inline void t4_put_black(Encoder& e, int n) {
    put_bits(e, code_of(black_run_codes, n), length_of(black_run_codes, n));
}
// A white run and the black run after it, as one append (17 + 25 bits at most).
inline void t4_put_pair(Encoder& e, int white, int black) {
    const int white_length = length_of(white_run_codes, white);
    put_bits(e, code_of(white_run_codes, white) | code_of(black_run_codes, black) << white_length,
             white_length + length_of(black_run_codes, black));
}

// Zero fill to the byte boundary: 1 to 8 bits, a whole 0 byte when the codes end on one.
inline void t4_flush_output(Encoder& e) {
    *e.out_pos++ = static_cast<std::uint8_t>(e.acc);
    e.acc = 0;
    e.bits = 0;
}

// The 64 pixels of word k of the bitmap, the first in bit 63.
inline std::uint64_t pixel_word(const Encoder& e, int k) {
    std::uint64_t w;
    std::memcpy(&w, e.pixels + 8 * k, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);
    }
    return w;
}

inline void seek(Encoder& e, int x) {
    e.x = x;
    e.word = pixel_word(e, x >> 6) << (x & 63);
}

// The first black pixel at or after the finder's pixel, or the pixel count when there is none;
// the finder moves there.
inline int next_black(Encoder& e) {
    while (e.word == 0) {
        const int next = (e.x | 63) + 1;
        if (next >= e.count) {
            return e.count;
        }
        e.x = next;
        e.word = pixel_word(e, next >> 6);
    }
    const int n = std::countl_zero(e.word);
    e.x += n;
    e.word <<= n;
    return e.x;
}

// The first white pixel after the finder's pixel, which is black; the pixels after the bitmap
// are white. The finder moves there.
inline int next_white(Encoder& e) {
    for (;;) {
        // The 0 bits after the word's last pixel count as white here.
        const int n = std::countl_zero(~e.word);
        const int left = 64 - (e.x & 63);
        if (n < left) {
            e.x += n;
            e.word <<= n;
            return e.x;
        }
        e.x += left;
        e.word = pixel_word(e, e.x >> 6);
    }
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
    seek(e, 0);

    e.out_pos = e.code;
    e.acc = 0;
    e.bits = 0;
    put_bits(e, eol_code.code, eol_code.length);  // every line starts with an EOL
    int lead = left_margin;  // white pixels in front of the bitmap that the first run takes
    int position = 0;        // pixels of the line coded so far, margin included
    for (;;) {
        // The next white run and the black run after it, up to the end of the bitmap.
        const int in_pos = e.x;
        const int black = next_black(e);
        const int white_run = lead + black - in_pos;
        lead = 0;
        position += white_run;
        if (position >= limit) {
            // White to the end of the line, right margin included.
            t4_put_white(e, white_run + t4_line_width - position);
            break;
        }
        const int black_run = next_white(e) - black;
        position += black_run;
        if (position >= limit) {
            // The run finder ends every run at the end of the bitmap: nothing to cut here.
            t4_put_pair(e, white_run, black_run);
            if (right_margin > 0) {
                t4_put_white(e, right_margin);
            }
            break;
        }
        t4_put_pair(e, white_run, black_run);
    }
    t4_flush_output(e);
    const auto n = static_cast<std::size_t>(e.out_pos - e.code);
    std::memcpy(out, e.code, n);
    return static_cast<int>(n);
}

std::size_t t4_write_rtc(std::FILE* stream) {
    return std::fwrite(rtc_bytes, sizeof rtc_bytes, 1, stream);
}
