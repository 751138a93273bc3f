// Builds the two-level decode tables from the T.4 code lists at compile time.
#include "faxdata/t4_tables.h"

namespace {

struct RunCode {
    int run;
    T4Code code;
};

// Every code word of one colour with its run length, in the order of the lists: terminating
// codes by run length, then make-up codes by run length.
struct ColourCodes {
    RunCode entries[64 + 40];
};

constexpr ColourCodes colour_codes(const T4CodeTable& table) {
    ColourCodes codes{};
    for (int run = 0; run < 64; ++run) {
        codes.entries[run] = {run, table.terminating[run]};
    }
    for (int m = 1; m <= 40; ++m) {
        codes.entries[63 + m] = {64 * m, table.makeup[m]};
    }
    return codes;
}

constexpr int prefix_of(const T4Code& code) {
    return code.code & 0xFF;
}

template <int Size>
constexpr std::array<T4DecodeEntry, Size> build_decode_table(const T4CodeTable& table) {
    const ColourCodes codes = colour_codes(table);
    std::array<T4DecodeEntry, Size> out{};
    std::array<int, 256> extra{};  // k of the sub-table for each 8-bit prefix, 0 = none
    for (const RunCode& rc : codes.entries) {
        if (rc.code.length > 8) {
            int k = rc.code.length - 8;
            int& slot = extra[prefix_of(rc.code)];
            slot = slot > k ? slot : k;
        }
    }

    std::array<int, 256> start{};  // sub-table start for each prefix, 0 = not placed yet
    int next = 256;
    for (const RunCode& rc : codes.entries) {
        int prefix = prefix_of(rc.code);
        if (rc.code.length > 8 && start[prefix] == 0) {
            start[prefix] = next;
            out[prefix] = {static_cast<std::int16_t>(next),
                           static_cast<std::uint8_t>(8 + extra[prefix])};
            next += 1 << extra[prefix];
        }
    }
    if (next != Size) {
        throw "decode table size does not match the code list";
    }

    out[0] = {t4_eol_mark, 8};
    for (const RunCode& rc : codes.entries) {
        const int length = rc.code.length;
        if (length <= 8) {
            // Every index whose low `length` bits are the code.
            for (int high = 0; high < (1 << (8 - length)); ++high) {
                int index = rc.code.code | (high << length);
                if (out[index].length != 0) {
                    throw "code words overlap";
                }
                out[index] = {static_cast<std::int16_t>(rc.run), static_cast<std::uint8_t>(length)};
            }
        } else {
            const int prefix = prefix_of(rc.code);
            const int k = extra[prefix];
            const int tail = rc.code.code >> 8;
            const int tail_length = length - 8;
            for (int high = 0; high < (1 << (k - tail_length)); ++high) {
                int index = start[prefix] + (tail | (high << tail_length));
                if (out[index].length != 0) {
                    throw "code words overlap";
                }
                out[index] = {static_cast<std::int16_t>(rc.run),
                              static_cast<std::uint8_t>(tail_length)};
            }
        }
    }
    for (const T4DecodeEntry& entry : out) {
        if (entry.length == 0) {
            throw "an 8-bit prefix or a sub-table entry is left without a code";
        }
    }
    return out;
}

}  // namespace

constexpr std::array<T4DecodeEntry, white_decode_size> white_decode_table =
    build_decode_table<white_decode_size>(white_codes);
constexpr std::array<T4DecodeEntry, black_decode_size> black_decode_table =
    build_decode_table<black_decode_size>(black_codes);
