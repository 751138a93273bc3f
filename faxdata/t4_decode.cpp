// The T.4 line decoder (Modified Huffman, ITU-T T.4) and the EOL and page-end searches, over
// the input buffer and bit cursor of t4_input.cpp.
#include <bit>
#include <cstring>

#include "faxdata/t4.h"
#include "faxdata/t4_input.h"
#include "faxdata/t4_tables.h"

namespace {

// The decoder's output position is a pixel index into the line. A black run must end before
// pixel t4_line_buffer_size * 8 (1736): painting stores whole bytes up to the one holding the
// run's end, and there are 217 of them. A white run that ends there or later ends the line too.
constexpr int line_limit = t4_line_buffer_size * 8;

// Results of one colour's step inside a line.
enum class Step : std::uint8_t {
    run,         // a run was read and applied
    eol,         // eight 0 bits at a code boundary
    code_error,  // a make-up code after a make-up code, or a black make-up code then EOL
    overrun,     // a black run that would pass the end of the line buffer
};

inline std::uint8_t low_bits(int n) {
    return static_cast<std::uint8_t>((1u << n) - 1);
}

// The stream bits from bit offset `at` of `base` on, the next bit in bit 0; at least 57 of
// them are valid. Reads 8 bytes: the buffer has room for that after the end marker.
inline std::uint64_t window(const std::uint8_t* base, unsigned at) {
    std::uint64_t w;
    std::memcpy(&w, base + (at >> 3), sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w >> (at & 7);
}

// The bits at the cursor in a register: `bits` holds `valid` stream bits from bit offset `at`
// of `base` on, the next bit in bit 0.
struct BitReader {
    const std::uint8_t* base;
    unsigned at;
    std::uint64_t bits;
    int valid;

    BitReader(const std::uint8_t* start, unsigned bit)
        : base(start), at(bit), bits(window(start, bit)), valid(64 - static_cast<int>(bit)) {}

    // Reads one code word and moves past it: the run length, or t4_eol_mark. One lookup for
    // codes of up to 8 bits, two for longer ones (13 bits at most).
    int read_code(const T4DecodeEntry* table) {
        if (valid < 13) {
            bits = window(base, at);
            valid = 64 - static_cast<int>(at & 7);
        }
        T4DecodeEntry entry = table[bits & 0xFF];
        int length = entry.length;
        if (length > 8) {
            entry = table[entry.value + static_cast<int>((bits >> 8) & low_bits(length - 8))];
            length = 8 + entry.length;
        }
        bits >>= length;
        valid -= length;
        at += static_cast<unsigned>(length);
        return entry.value;
    }
};

// Sets the n pixels from `pos` to black. The byte holding the run's end is stored whole (its
// later pixels 0), so a run that ends on a byte boundary stores 0 into the next byte.
inline void paint_black(std::uint8_t* line, int pos, int n) {
    std::uint8_t* q = line + (pos >> 3);
    const int free = 8 - (pos & 7);
    if (free > n) {
        *q = static_cast<std::uint8_t>((*q | low_bits(free)) & ~low_bits(free - n));
        return;
    }
    *q = static_cast<std::uint8_t>(*q | low_bits(free));
    ++q;
    n -= free;
    while (n >= 8) {
        *q++ = 0xFF;
        n -= 8;
    }
    *q = static_cast<std::uint8_t>(0xFF00u >> n);
}

// Tests the 12 bits at the cursor for the EOL code, eleven 0 bits and a 1: 0 = EOL, 1 = a 1
// bit among the first four, 2 = otherwise. The cursor moves 12 bits in every case.
int t4_check_eol(T4Input& in) {
    int result;
    if (t4_peek(in) != 0) {
        t4_move_bits(in, 4);
        result = 1;
    } else {
        t4_move_bits(in, 4);
        result = t4_peek(in) == 0x80 ? 0 : 2;  // bits 4 to 10 zero, bit 11 one
    }
    ++in.cursor;
    return result;
}

// After an EOL mark has consumed eight 0 bits, any number of further 0 bits may follow.
// Moves to the first 1 bit and checks that at least eleven 0 bits precede it: 0 = a valid
// EOL, the cursor just after it; otherwise the cursor stands just after that 1 bit.
int t4_finish_eol(T4Input& in) {
    // A search may come here with the cursor inside the end marker; the bytes there must be
    // the file's before they are looked at.
    if (in.cursor >= in.data_end && !in.at_end_of_file) {
        t4_load_input(in);
    }
    while (*in.cursor == 0) {
        ++in.cursor;
        if (in.cursor >= in.refill_point && !in.at_end_of_file) {
            t4_load_input(in);
        }
    }
    // The bits below the old cursor_bit were among the 8 zeros consumed.
    in.cursor_bit = static_cast<std::int16_t>(std::countr_zero(*in.cursor));
    t4_move_bits(in, -11);
    return t4_check_eol(in);
}

// Whether the 12 bits at the cursor lie before data_end.
bool eol_fits(const T4Input& in) {
    return (in.data_end - in.cursor) * 8 - in.cursor_bit >= 12;
}

// Counts EOL codes that follow each other at the cursor without fill, and leaves the cursor
// after the last of them. An EOL of the end marker is not data and is not counted.
int t4_count_eols(T4Input& in) {
    int count = 0;
    for (;;) {
        if (!eol_fits(in)) {
            t4_load_input(in);
            if (!eol_fits(in)) {
                return count;
            }
        }
        if (t4_peek(in) != 0) {
            return count;
        }
        t4_move_bits(in, 4);
        if (t4_peek(in) != 0x80) {
            t4_move_bits(in, -4);
            return count;
        }
        ++in.cursor;
        ++count;
    }
}

// Whether a 1 bit lies in the stream bits from bit `bit` of `from` up to `end` (exclusive).
bool ones_before(const std::uint8_t* from, int bit, const std::uint8_t* end) {
    if (from >= end) {
        return false;
    }
    if ((*from & ~low_bits(bit)) != 0) {
        return true;
    }
    for (++from; from < end; ++from) {
        if (*from != 0) {
            return true;
        }
    }
    return false;
}

// One line's decoding state: the bits at the cursor, the line, and the output position as a
// pixel index (the output byte and its free bit positions in one number).
struct LineDecoder {
    BitReader reader;
    std::uint8_t* line;
    int pos = 0;
    bool makeup_pending = false;
};

// Clears the line's 216 bytes; the spare byte is left as it is.
inline void t4_begin_line(std::uint8_t* line) {
    std::memset(line, 0, t4_line_bytes);
}

// A white run: skipped, the line is clear. A make-up code (a multiple of 64 pixels) must be
// followed by a terminating code, or by the EOL mark that ends the line after it.
inline Step t4_decode_white(LineDecoder& d) {
    const int run = d.reader.read_code(white_decode_table.data());
    if (run < 64) {
        d.pos += run;
        return Step::run;
    }
    if (run == t4_eol_mark) {
        return Step::eol;
    }
    d.makeup_pending = true;
    d.pos += run;
    const int rest = d.reader.read_code(white_decode_table.data());
    if (rest < 64) {
        d.pos += rest;
        d.makeup_pending = false;
        return Step::run;
    }
    return rest == t4_eol_mark ? Step::eol : Step::code_error;
}

// A black run: a make-up code must be followed by a terminating code; the two are painted as
// one run. A run that would end at pixel 1736 or later is not painted.
inline Step t4_decode_black(LineDecoder& d) {
    int run = d.reader.read_code(black_decode_table.data());
    if (run == t4_eol_mark) {
        return Step::eol;
    }
    if (run >= 64) {
        d.makeup_pending = true;
        const int rest = d.reader.read_code(black_decode_table.data());
        if (rest >= 64) {
            return Step::code_error;
        }
        d.makeup_pending = false;
        run += rest;
    }
    if (d.pos + run >= line_limit) {
        return Step::overrun;
    }
    paint_black(d.line, d.pos, run);
    d.pos += run;
    return Step::run;
}

}  // namespace

int t4_decode_line(std::uint8_t* line) {
    T4Input& in = t4_input_state();
    t4_load_if_due(in);
    in.held_codes = false;
    if (in.at_end_of_file && in.cursor >= in.data_end) {
        // Everything has been read; the bytes past the end marker are no data to decode.
        return t4_end_of_data;
    }
    t4_begin_line(line);
    const std::uint8_t* const line_start = in.cursor;
    const int line_start_bit = in.cursor_bit;

    // The cursor as a bit offset from its byte at the start; written back at the end.
    LineDecoder d{BitReader(in.cursor, static_cast<unsigned>(in.cursor_bit)), line};
    auto store_cursor = [&] {
        in.cursor += d.reader.at >> 3;
        in.cursor_bit = static_cast<std::int16_t>(d.reader.at & 7);
    };
    Step step;
    for (;;) {
        step = t4_decode_white(d);
        if (step != Step::run) {
            break;
        }
        if (d.pos >= line_limit) {
            store_cursor();
            return t4_line_too_long;
        }
        step = t4_decode_black(d);
        if (step != Step::run) {
            break;
        }
    }

    store_cursor();
    in.makeup_pending = d.makeup_pending;
    if (in.cursor >= in.data_end) {
        // Cut off by the end of the buffered data: the bits up to there tell whether any code
        // was begun. Nothing is loaded within a line until here, so they are all still there.
        in.held_codes = ones_before(line_start, line_start_bit, in.data_end);
        return in.at_end_of_file ? t4_end_of_data : t4_past_buffer;
    }
    // Every code word holds a 1 bit: any bits read before the EOL mark's eight 0 bits were
    // codes (fill is read as part of the mark).
    in.held_codes = step != Step::eol || d.reader.at - static_cast<unsigned>(line_start_bit) > 8;
    switch (step) {
        case Step::overrun:
            return t4_line_too_long;
        case Step::eol:
            if (d.pos >= line_limit) {
                // A white make-up run ended the line past its end: report it like any white
                // run there, with the cursor just after the run's codes.
                t4_move_bits(in, -8);
                return t4_line_too_long;
            }
            if (t4_finish_eol(in) != 0) {
                in.held_codes = true;  // the 1 bit that came too early has been read
                return t4_bad_eol;
            }
            return d.pos;
        default:
            in.makeup_pending = false;
            return t4_code_error;
    }
}

bool t4_line_held_codes() {
    return t4_input_state().held_codes;
}

namespace {

int find_eol(T4Input& in) {
    t4_load_if_due(in);  // also the first load, when no line has been decoded yet
    for (;;) {
        if (in.at_end_of_file && in.cursor >= in.data_end) {
            return 1;
        }
        // Eleven or more 0 bits always hold a window of eight 0 bits that starts within their
        // first 3 bits, so a stride of 3 never steps over an EOL.
        while (t4_peek(in) != 0) {
            t4_move_bits(in, 3);
        }
        ++in.cursor;
        if (t4_finish_eol(in) != 0) {
            continue;  // on from just after the 12 bits examined
        }
        // An EOL that ends at data_end is the file's; one that ends later is the end marker's.
        if (in.cursor < in.data_end || (in.cursor == in.data_end && in.cursor_bit == 0)) {
            return 0;
        }
        if (in.at_end_of_file) {
            return 1;
        }
        // The end marker's first EOL ends 2 bytes after data_end: search the new data from
        // there.
        in.cursor -= 2;
        t4_load_input(in);
    }
}

}  // namespace

int t4_find_eol() {
    return find_eol(t4_input_state());
}

int t4_skip_to_page_end() {
    T4Input& in = t4_input_state();
    t4_load_if_due(in);
    if (in.at_end_of_file && in.cursor >= in.data_end) {
        return 1;
    }
    in.cursor_bit = 0;
    for (;;) {
        // In a run of EOL codes the bytes repeat every 3 bytes, and one of every 3 is 0.
        for (;;) {
            ++in.cursor;
            if (in.cursor[0] == 0 && in.cursor[3] == 0) {
                break;
            }
            if (in.cursor >= in.refill_point) {
                if (in.at_end_of_file) {
                    return 1;
                }
                t4_load_input(in);
            }
        }
        std::uint8_t* const resume = in.cursor;
        const unsigned loads = in.loads;
        in.cursor -= 2;
        if (find_eol(in) != 0) {
            return 1;
        }
        if (t4_count_eols(in) >= 4) {
            return 0;
        }
        // No page end starts between the remembered place and the cursor: the EOL search found
        // the first EOL after that place, and the count took every EOL that followed it. So go
        // on from the cursor when it is further on, which keeps a long stretch of data from
        // being searched again for every 0 byte in it; and always after a load, which moves
        // the buffer's contents under the remembered place.
        if (in.loads == loads && resume > in.cursor) {
            in.cursor = resume;
        }
    }
}
