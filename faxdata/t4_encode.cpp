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
    // Where the colour changes: the pixels that differ from the one before them (before the
    // first, white), in order; a black pixel starts a black run, a white one ends it.
    std::int16_t changes[t4_line_width + 2];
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

// The 64 pixels of word k of the bitmap, pixel 64k + i in bit i.
inline std::uint64_t pixel_word(const Encoder& e, int k) {
    std::uint64_t w;
    std::memcpy(&w, e.pixels + 8 * k, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    // The first pixel of each byte is its bit 7: reverse the bits within each byte.
    w = (w >> 1 & 0x5555555555555555) | (w & 0x5555555555555555) << 1;
    w = (w >> 2 & 0x3333333333333333) | (w & 0x3333333333333333) << 2;
    return (w >> 4 & 0x0F0F0F0F0F0F0F0F) | (w & 0x0F0F0F0F0F0F0F0F) << 4;
}

// Lists the colour changes of the bitmap, 64 pixels at a time: in each word, the bits where a
// pixel differs from the one before it, taken lowest first. The pixels after the bitmap are
// white, so a black run that reaches its end ends there. Returns the number of changes, which
// is even.
inline int find_changes(Encoder& e) {
    int n = 0;
    std::uint64_t before = 0;  // the last pixel of the previous word, in bit 0
    for (int k = 0; k <= e.count >> 6; ++k) {
        const std::uint64_t w = pixel_word(e, k);
        std::uint64_t change = w ^ (w << 1 | before);
        before = w >> 63;
        while (change != 0) {
            e.changes[n++] = static_cast<std::int16_t>(64 * k + std::countr_zero(change));
            change &= change - 1;
        }
    }
    return n;
}

}  // namespace

int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin) {
    if (left_margin < 0 || right_margin < 0 || left_margin > t4_line_width - right_margin) {
        return -1;
    }
    Encoder& e = enc;
    e.count = t4_line_width - right_margin - left_margin;  // pixels between the margins
    const int bytes = (e.count + 7) / 8;
    std::memcpy(e.pixels, line, static_cast<std::size_t>(bytes));
    if (e.count % 8 != 0) {
        e.pixels[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (e.count % 8));
    }
    std::memset(e.pixels + bytes, 0, sizeof e.pixels - static_cast<std::size_t>(bytes));
    const int changes = find_changes(e);

    e.out_pos = e.code;
    e.acc = 0;
    e.bits = 0;
    put_bits(e, eol_code.code, eol_code.length);  // every line starts with an EOL
    // Each black run with the white run before it; the left margin goes with the first white
    // run, the right margin with the last.
    int end = 0;  // of the last black run, in the bitmap
    int lead = left_margin;
    for (int i = 0; i < changes; i += 2) {
        t4_put_pair(e, lead + e.changes[i] - end, e.changes[i + 1] - e.changes[i]);
        lead = 0;
        end = e.changes[i + 1];
    }
    if (changes > 0 && end == e.count) {
        // The last black run reaches the right margin, which is white.
        if (right_margin > 0) {
            t4_put_white(e, right_margin);
        }
    } else {
        // White to the end of the line, right margin included.
        t4_put_white(e, lead + e.count - end + right_margin);
    }
    t4_flush_output(e);
    const auto n = static_cast<std::size_t>(e.out_pos - e.code);
    std::memcpy(out, e.code, n);
    return static_cast<int>(n);
}

std::size_t t4_write_rtc(std::FILE* stream) {
    return std::fwrite(rtc_bytes, sizeof rtc_bytes, 1, stream);
}
