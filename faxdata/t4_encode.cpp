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

// The code of a white run of 0 to 63 pixels and the black run of 0 to 63 after it, in the
// same form: index 64 * white + black; at most 8 + 12 bits.
struct ShortPairCodes {
    std::uint32_t entry[64 * 64];
};

consteval ShortPairCodes short_pair_codes() {
    ShortPairCodes codes{};
    for (int white = 0; white < 64; ++white) {
        for (int black = 0; black < 64; ++black) {
            const T4Code w = white_codes.terminating[white];
            const T4Code b = black_codes.terminating[black];
            codes.entry[64 * white + black] =
                (w.code | static_cast<std::uint32_t>(b.code) << w.length) |
                static_cast<std::uint32_t>(w.length + b.length) << 26;
        }
    }
    return codes;
}

constexpr ShortPairCodes short_pairs = short_pair_codes();

// The line's code is written here and copied out at the end, so that the 8-byte stores never
// touch the caller's bytes past the line's code. Each thread has its own, as it has its own
// decoder input, so that lines can be coded on several threads at once.
thread_local std::uint8_t line_code[t4_max_encoded_line + 16];
// Where the colour changes: the pixels that differ from the one before them (before the
// first, white), in order; a black pixel starts a black run, a white one ends it.
thread_local std::int16_t line_changes[t4_line_width + 2];

// The code being written, kept in registers: whole bytes go out as they fill; `acc` holds the
// `bits` (0 to 7 between codes) not yet stored, first bit in bit 0.
struct BitWriter {
    std::uint8_t* out;
    std::uint64_t acc = 0;
    int bits = 0;

    // Appends up to 56 code bits in stream order: the bits held and the new ones are stored as
    // 8 bytes, and the whole bytes among them are kept.
    void put(std::uint64_t code, int length) {
        acc |= code << bits;
        bits += length;
        std::uint64_t bytes = acc;
        if constexpr (std::endian::native == std::endian::big) {
            bytes = __builtin_bswap64(bytes);  // the first bits go into the first byte
        }
        std::memcpy(out, &bytes, sizeof bytes);
        const int whole = bits >> 3;  // at most 7
        out += whole;
        acc >>= 8 * whole;
        bits &= 7;
    }
    // Zero fill to the byte boundary: 1 to 8 bits, a whole 0 byte when the codes end on one.
    void flush() {
        *out++ = static_cast<std::uint8_t>(acc);
        acc = 0;
        bits = 0;
    }
};

inline std::uint64_t code_of(const RunCodes& codes, int n) {
    return codes.entry[n] & 0x3FFFFFF;
}

inline int length_of(const RunCodes& codes, int n) {
    return static_cast<int>(codes.entry[n] >> 26);
}

inline void put_white(BitWriter& w, int n) {
    w.put(code_of(white_run_codes, n), length_of(white_run_codes, n));
}
// A white run and the black run after it, as one append (17 + 25 bits at most).
inline void put_pair(BitWriter& w, int white, int black) {
    if ((white | black) < 64) {
        const std::uint32_t entry = short_pairs.entry[64 * white + black];
        w.put(entry & 0x3FFFFFF, static_cast<int>(entry >> 26));
        return;
    }
    const int white_length = length_of(white_run_codes, white);
    w.put(code_of(white_run_codes, white) | code_of(black_run_codes, black) << white_length,
          white_length + length_of(black_run_codes, black));
}

// 8 bytes of pixels as a word, the first pixel in bit 63.
inline std::uint64_t load_pixels(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// The word's bits in the opposite order.
inline std::uint64_t reverse_bits(std::uint64_t w) {
    w = __builtin_bswap64(w);
    w = (w >> 1 & 0x5555555555555555) | (w & 0x5555555555555555) << 1;
    w = (w >> 2 & 0x3333333333333333) | (w & 0x3333333333333333) << 2;
    return (w >> 4 & 0x0F0F0F0F0F0F0F0F) | (w & 0x0F0F0F0F0F0F0F0F) << 4;
}

// Adds the colour changes within word k (pixel 64k + i in bit 63 - i) to `changes`, in order;
// `before` holds the pixel before the word in bit 0 and becomes its last pixel. The change
// bits are turned round, so that the first is the lowest, only in words that have any.
inline std::int16_t* word_changes(std::int16_t* changes, int k, std::uint64_t w,
                                  std::uint64_t& before) {
    std::uint64_t change = w ^ (w >> 1 | before << 63);
    before = w & 1;
    if (change != 0) {
        change = reverse_bits(change);
        const int base = 64 * k;
        do {
            *changes++ = static_cast<std::int16_t>(base + std::countr_zero(change));
            change &= change - 1;
        } while (change != 0);
    }
    return changes;
}

// Lists the colour changes of the `count` pixels of `line`, 64 at a time; the pixels after the
// last are white, so a black run that reaches the end ends there. Reads only the bytes that
// hold the pixels. Returns the end of the list; the number of changes is even.
inline std::int16_t* find_changes(std::int16_t* changes, const std::uint8_t* line, int count) {
    std::uint64_t before = 0;
    const int words = count >> 6;
    for (int k = 0; k < words; ++k) {
        changes = word_changes(changes, k, load_pixels(line + 8 * k), before);
    }
    if (const int rest = count & 63; rest != 0) {
        std::uint8_t tail[8] = {};
        std::memcpy(tail, line + 8 * words, static_cast<std::size_t>((rest + 7) >> 3));
        const std::uint64_t w = load_pixels(tail) & ~(~std::uint64_t{0} >> rest);
        changes = word_changes(changes, words, w, before);
    } else if (before != 0) {
        *changes++ = static_cast<std::int16_t>(count);
    }
    return changes;
}

}  // namespace

int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin) {
    if (left_margin < 0 || right_margin < 0 || left_margin > t4_line_width - right_margin) {
        return -1;
    }
    const int count = t4_line_width - right_margin - left_margin;  // pixels between the margins
    const std::int16_t* const changes = line_changes;
    const std::int16_t* const changes_end = find_changes(line_changes, line, count);

    BitWriter w{line_code};
    w.put(eol_code.code, eol_code.length);  // every line starts with an EOL
    // Each black run with the white run before it; the left margin goes with the first white
    // run, the right margin with the last.
    // Where the last black run ended, in the bitmap; the first white run starts in the margin.
    int end = -left_margin;
    const std::int16_t* c = changes;
    // Two pairs at a time; when all four runs are short, their codes (40 bits at most) go out
    // in one append.
    for (; changes_end - c >= 4; c += 4) {
        const int white1 = c[0] - end;
        const int black1 = c[1] - c[0];
        const int white2 = c[2] - c[1];
        const int black2 = c[3] - c[2];
        end = c[3];
        if ((white1 | black1 | white2 | black2) < 64) {
            const std::uint32_t first = short_pairs.entry[64 * white1 + black1];
            const std::uint32_t second = short_pairs.entry[64 * white2 + black2];
            const int first_length = static_cast<int>(first >> 26);
            w.put((first & 0x3FFFFFF) | std::uint64_t{second & 0x3FFFFFF} << first_length,
                  first_length + static_cast<int>(second >> 26));
        } else {
            put_pair(w, white1, black1);
            put_pair(w, white2, black2);
        }
    }
    if (c != changes_end) {
        put_pair(w, c[0] - end, c[1] - c[0]);
        end = c[1];
    }
    if (changes_end != changes && end == count) {
        // The last black run reaches the right margin, which is white.
        if (right_margin > 0) {
            put_white(w, right_margin);
        }
    } else {
        // White to the end of the line, right margin included.
        put_white(w, count - end + right_margin);
    }
    w.flush();
    const auto n = static_cast<std::size_t>(w.out - line_code);
    std::memcpy(out, line_code, n);
    return static_cast<int>(n);
}

std::size_t t4_write_rtc(std::FILE* stream) {
    return std::fwrite(t4_rtc_bytes, sizeof t4_rtc_bytes, 1, stream);
}
