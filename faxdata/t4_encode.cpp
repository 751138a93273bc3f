// The T.4 line encoder (Modified Huffman, ITU-T T.4) and the end-of-page writer. The encoder's
// state is its own, so lines can be encoded while an input is being decoded.
#include "faxdata/t4.h"
#include "faxdata/t4_tables.h"

namespace {

struct Encoder {
    // Output: whole bytes go to out_pos; out_acc fills from bit 0 (stream bit order).
    std::uint8_t* out_pos = nullptr;
    std::uint8_t out_acc = 0;
    std::int16_t out_free = 8;  // free bit positions in out_acc, 8 = empty
    std::uint16_t out_count = 0;
    // Run finder over the bitmap: the pixels of in_byte not yet consumed are its low in_bits
    // bits; run_span counts pixels from the start of the next white run to the end of in_byte.
    const std::uint8_t* in_pos = nullptr;
    std::uint8_t in_byte = 0;
    std::int16_t in_bits = 0;
    std::int16_t run_span = 0;
    std::int16_t white_run = 0;
    std::int16_t black_run = 0;
};

Encoder enc;

inline int low_mask(int n) {
    return (1 << n) - 1;
}
inline int bit_width(unsigned v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

void begin_output(std::uint8_t* out) {
    enc.out_pos = out;
    enc.out_acc = 0;
    enc.out_free = 8;
    enc.out_count = 0;
}

void put_code(T4Code code) {
    unsigned bits = code.code;
    int remaining = code.length;
    while (remaining >= enc.out_free) {
        *enc.out_pos++ = static_cast<std::uint8_t>(enc.out_acc | (bits << (8 - enc.out_free)));
        ++enc.out_count;
        enc.out_acc = 0;
        bits >>= enc.out_free;
        remaining -= enc.out_free;
        enc.out_free = 8;
    }
    enc.out_acc = static_cast<std::uint8_t>(enc.out_acc | (bits << (8 - enc.out_free)));
    enc.out_free = static_cast<std::int16_t>(enc.out_free - remaining);
}

// A run is at most one make-up code and one terminating code (runs up to 2560 + 63).
void put_run(const T4CodeTable& table, int n) {
    if (n >= 64) {
        put_code(table.makeup[n / 64]);
    }
    put_code(table.terminating[n % 64]);
}

// Zero fill to the byte boundary: 1 to 8 bits, a whole 0 byte when the codes end on one.
void flush_output() {
    *enc.out_pos++ = enc.out_free < 8 ? enc.out_acc : 0;
    ++enc.out_count;
}

// Finds the next white run and the black run after it. Bit b of in_byte is the pixel at
// position 7 - b of its byte, so bit in_bits - 1 is the next pixel.
void next_runs() {
    enc.in_byte = static_cast<std::uint8_t>(enc.in_byte & low_mask(enc.in_bits));
    if (enc.in_byte == 0) {
        do {
            enc.run_span = static_cast<std::int16_t>(enc.run_span + 8);
            enc.in_byte = *enc.in_pos++;
        } while (enc.in_byte == 0);
        enc.in_bits = 8;
    }
    enc.in_bits = static_cast<std::int16_t>(bit_width(enc.in_byte));  // at the first black pixel
    enc.white_run = static_cast<std::int16_t>(enc.run_span - enc.in_bits);
    enc.black_run = enc.in_bits;
    if (enc.in_byte == low_mask(enc.in_bits)) {
        do {
            enc.black_run = static_cast<std::int16_t>(enc.black_run + 8);
            enc.in_byte = *enc.in_pos++;
        } while (enc.in_byte == 0xFF);
        enc.in_bits = 8;
    } else {
        --enc.in_bits;
    }
    // At the first white pixel after the black run.
    enc.in_bits = static_cast<std::int16_t>(bit_width(~enc.in_byte & low_mask(enc.in_bits)));
    enc.run_span = enc.in_bits;
    enc.black_run = static_cast<std::int16_t>(enc.black_run - enc.in_bits);
}

}  // namespace

int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin) {
    if (left_margin < 0 || right_margin < 0 || left_margin > t4_line_width - right_margin) {
        return -1;
    }
    const int limit = t4_line_width - right_margin;  // where the right margin begins

    // A black pixel, then a white one, after the bitmap: both scans of next_runs stop there.
    std::uint8_t* const sentinel = line + (limit - left_margin + 7) / 8;
    const std::uint8_t saved = *sentinel;
    *sentinel = 0xAA;

    enc.in_byte = line[0];
    enc.in_pos = line + 1;
    enc.in_bits = 8;
    enc.run_span = static_cast<std::int16_t>(left_margin + 8);  // the margin is white
    begin_output(out);
    put_code(eol_code);

    int position = 0;
    for (;;) {
        next_runs();
        position += enc.white_run;
        if (position >= limit) {
            // White to the end of the line, right margin included.
            put_run(white_codes, enc.white_run + t4_line_width - position);
            break;
        }
        put_run(white_codes, enc.white_run);
        position += enc.black_run;
        if (position >= limit) {
            put_run(black_codes, enc.black_run + limit - position);
            if (right_margin > 0) {
                put_run(white_codes, right_margin);
            }
            break;
        }
        put_run(black_codes, enc.black_run);
    }
    flush_output();
    *sentinel = saved;
    return enc.out_count;
}

std::size_t t4_write_rtc(std::FILE* stream) {
    return std::fwrite(rtc_bytes, sizeof rtc_bytes, 1, stream);
}
