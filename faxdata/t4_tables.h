// The Modified Huffman code tables of ITU-T T.4 (one-dimensional coding): the code words for
// the encoder, and the two-level decode tables built from them.
//
// Every code word is held in stream bit order: the first transmitted bit in bit 0, so the T.4
// bit string read from left to right fills bit 0, bit 1 and so on. The lists below give each
// code word as that bit string.
#pragma once

#include <array>
#include <cstdint>

struct T4Code {
    std::uint16_t code;   // the bits, first transmitted bit in bit 0
    std::uint8_t length;  // 2 to 13
};

// Run lengths 0 to 63 (terminating codes) and 64 x m for m = 1 to 40 (make-up codes 64 to
// 1728 of the colour, then the extended make-up codes 1792 to 2560 shared by both colours).
struct T4CodeTable {
    T4Code terminating[64];  // indexed by the run length
    T4Code makeup[41];       // indexed by m; entry 0 is unused
};

// A T.4 bit string such as "00110101" as a code word in stream bit order.
consteval T4Code t4_bits(const char* text) {
    std::uint16_t code = 0;
    std::uint8_t length = 0;
    for (; text[length] != '\0'; ++length) {
        if (text[length] == '1') {
            code = static_cast<std::uint16_t>(code | (1u << length));
        }
    }
    return {code, length};
}

// White terminating codes, ITU-T T.4 Table 2: runs 0 to 63.
inline constexpr T4Code t4_white_terminating[64] = {
    t4_bits("00110101"),  // 0
    t4_bits("000111"),    // 1
    t4_bits("0111"),      // 2
    t4_bits("1000"),      // 3
    t4_bits("1011"),      // 4
    t4_bits("1100"),      // 5
    t4_bits("1110"),      // 6
    t4_bits("1111"),      // 7
    t4_bits("10011"),     // 8
    t4_bits("10100"),     // 9
    t4_bits("00111"),     // 10
    t4_bits("01000"),     // 11
    t4_bits("001000"),    // 12
    t4_bits("000011"),    // 13
    t4_bits("110100"),    // 14
    t4_bits("110101"),    // 15
    t4_bits("101010"),    // 16
    t4_bits("101011"),    // 17
    t4_bits("0100111"),   // 18
    t4_bits("0001100"),   // 19
    t4_bits("0001000"),   // 20
    t4_bits("0010111"),   // 21
    t4_bits("0000011"),   // 22
    t4_bits("0000100"),   // 23
    t4_bits("0101000"),   // 24
    t4_bits("0101011"),   // 25
    t4_bits("0010011"),   // 26
    t4_bits("0100100"),   // 27
    t4_bits("0011000"),   // 28
    t4_bits("00000010"),  // 29
    t4_bits("00000011"),  // 30
    t4_bits("00011010"),  // 31
    t4_bits("00011011"),  // 32
    t4_bits("00010010"),  // 33
    t4_bits("00010011"),  // 34
    t4_bits("00010100"),  // 35
    t4_bits("00010101"),  // 36
    t4_bits("00010110"),  // 37
    t4_bits("00010111"),  // 38
    t4_bits("00101000"),  // 39
    t4_bits("00101001"),  // 40
    t4_bits("00101010"),  // 41
    t4_bits("00101011"),  // 42
    t4_bits("00101100"),  // 43
    t4_bits("00101101"),  // 44
    t4_bits("00000100"),  // 45
    t4_bits("00000101"),  // 46
    t4_bits("00001010"),  // 47
    t4_bits("00001011"),  // 48
    t4_bits("01010010"),  // 49
    t4_bits("01010011"),  // 50
    t4_bits("01010100"),  // 51
    t4_bits("01010101"),  // 52
    t4_bits("00100100"),  // 53
    t4_bits("00100101"),  // 54
    t4_bits("01011000"),  // 55
    t4_bits("01011001"),  // 56
    t4_bits("01011010"),  // 57
    t4_bits("01011011"),  // 58
    t4_bits("01001010"),  // 59
    t4_bits("01001011"),  // 60
    t4_bits("00110010"),  // 61
    t4_bits("00110011"),  // 62
    t4_bits("00110100"),  // 63
};

// White make-up codes, ITU-T T.4 Table 3: runs 64 to 1728.
inline constexpr T4Code t4_white_makeup[27] = {
    t4_bits("11011"),      // 64
    t4_bits("10010"),      // 128
    t4_bits("010111"),     // 192
    t4_bits("0110111"),    // 256
    t4_bits("00110110"),   // 320
    t4_bits("00110111"),   // 384
    t4_bits("01100100"),   // 448
    t4_bits("01100101"),   // 512
    t4_bits("01101000"),   // 576
    t4_bits("01100111"),   // 640
    t4_bits("011001100"),  // 704
    t4_bits("011001101"),  // 768
    t4_bits("011010010"),  // 832
    t4_bits("011010011"),  // 896
    t4_bits("011010100"),  // 960
    t4_bits("011010101"),  // 1024
    t4_bits("011010110"),  // 1088
    t4_bits("011010111"),  // 1152
    t4_bits("011011000"),  // 1216
    t4_bits("011011001"),  // 1280
    t4_bits("011011010"),  // 1344
    t4_bits("011011011"),  // 1408
    t4_bits("010011000"),  // 1472
    t4_bits("010011001"),  // 1536
    t4_bits("010011010"),  // 1600
    t4_bits("011000"),     // 1664
    t4_bits("010011011"),  // 1728
};

// Black terminating codes, ITU-T T.4 Table 2: runs 0 to 63.
inline constexpr T4Code t4_black_terminating[64] = {
    t4_bits("0000110111"),    // 0
    t4_bits("010"),           // 1
    t4_bits("11"),            // 2
    t4_bits("10"),            // 3
    t4_bits("011"),           // 4
    t4_bits("0011"),          // 5
    t4_bits("0010"),          // 6
    t4_bits("00011"),         // 7
    t4_bits("000101"),        // 8
    t4_bits("000100"),        // 9
    t4_bits("0000100"),       // 10
    t4_bits("0000101"),       // 11
    t4_bits("0000111"),       // 12
    t4_bits("00000100"),      // 13
    t4_bits("00000111"),      // 14
    t4_bits("000011000"),     // 15
    t4_bits("0000010111"),    // 16
    t4_bits("0000011000"),    // 17
    t4_bits("0000001000"),    // 18
    t4_bits("00001100111"),   // 19
    t4_bits("00001101000"),   // 20
    t4_bits("00001101100"),   // 21
    t4_bits("00000110111"),   // 22
    t4_bits("00000101000"),   // 23
    t4_bits("00000010111"),   // 24
    t4_bits("00000011000"),   // 25
    t4_bits("000011001010"),  // 26
    t4_bits("000011001011"),  // 27
    t4_bits("000011001100"),  // 28
    t4_bits("000011001101"),  // 29
    t4_bits("000001101000"),  // 30
    t4_bits("000001101001"),  // 31
    t4_bits("000001101010"),  // 32
    t4_bits("000001101011"),  // 33
    t4_bits("000011010010"),  // 34
    t4_bits("000011010011"),  // 35
    t4_bits("000011010100"),  // 36
    t4_bits("000011010101"),  // 37
    t4_bits("000011010110"),  // 38
    t4_bits("000011010111"),  // 39
    t4_bits("000001101100"),  // 40
    t4_bits("000001101101"),  // 41
    t4_bits("000011011010"),  // 42
    t4_bits("000011011011"),  // 43
    t4_bits("000001010100"),  // 44
    t4_bits("000001010101"),  // 45
    t4_bits("000001010110"),  // 46
    t4_bits("000001010111"),  // 47
    t4_bits("000001100100"),  // 48
    t4_bits("000001100101"),  // 49
    t4_bits("000001010010"),  // 50
    t4_bits("000001010011"),  // 51
    t4_bits("000000100100"),  // 52
    t4_bits("000000110111"),  // 53
    t4_bits("000000111000"),  // 54
    t4_bits("000000100111"),  // 55
    t4_bits("000000101000"),  // 56
    t4_bits("000001011000"),  // 57
    t4_bits("000001011001"),  // 58
    t4_bits("000000101011"),  // 59
    t4_bits("000000101100"),  // 60
    t4_bits("000001011010"),  // 61
    t4_bits("000001100110"),  // 62
    t4_bits("000001100111"),  // 63
};

// Black make-up codes, ITU-T T.4 Table 3: runs 64 to 1728.
inline constexpr T4Code t4_black_makeup[27] = {
    t4_bits("0000001111"),     // 64
    t4_bits("000011001000"),   // 128
    t4_bits("000011001001"),   // 192
    t4_bits("000001011011"),   // 256
    t4_bits("000000110011"),   // 320
    t4_bits("000000110100"),   // 384
    t4_bits("000000110101"),   // 448
    t4_bits("0000001101100"),  // 512
    t4_bits("0000001101101"),  // 576
    t4_bits("0000001001010"),  // 640
    t4_bits("0000001001011"),  // 704
    t4_bits("0000001001100"),  // 768
    t4_bits("0000001001101"),  // 832
    t4_bits("0000001110010"),  // 896
    t4_bits("0000001110011"),  // 960
    t4_bits("0000001110100"),  // 1024
    t4_bits("0000001110101"),  // 1088
    t4_bits("0000001110110"),  // 1152
    t4_bits("0000001110111"),  // 1216
    t4_bits("0000001010010"),  // 1280
    t4_bits("0000001010011"),  // 1344
    t4_bits("0000001010100"),  // 1408
    t4_bits("0000001010101"),  // 1472
    t4_bits("0000001011010"),  // 1536
    t4_bits("0000001011011"),  // 1600
    t4_bits("0000001100100"),  // 1664
    t4_bits("0000001100101"),  // 1728
};

// Extended make-up codes, ITU-T T.4 Table 3, shared by both colours: runs 1792 to 2560.
inline constexpr T4Code t4_extended_makeup[13] = {
    t4_bits("00000001000"),   // 1792
    t4_bits("00000001100"),   // 1856
    t4_bits("00000001101"),   // 1920
    t4_bits("000000010010"),  // 1984
    t4_bits("000000010011"),  // 2048
    t4_bits("000000010100"),  // 2112
    t4_bits("000000010101"),  // 2176
    t4_bits("000000010110"),  // 2240
    t4_bits("000000010111"),  // 2304
    t4_bits("000000011100"),  // 2368
    t4_bits("000000011101"),  // 2432
    t4_bits("000000011110"),  // 2496
    t4_bits("000000011111"),  // 2560
};

// The code tables of the encoder, one per colour, assembled from the lists above.
consteval T4CodeTable t4_code_table(const T4Code (&terminating)[64], const T4Code (&makeup)[27]) {
    T4CodeTable table{};
    for (int run = 0; run < 64; ++run) {
        table.terminating[run] = terminating[run];
    }
    for (int m = 1; m <= 27; ++m) {
        table.makeup[m] = makeup[m - 1];
    }
    for (int m = 28; m <= 40; ++m) {
        table.makeup[m] = t4_extended_makeup[m - 28];
    }
    return table;
}

inline constexpr T4CodeTable white_codes = t4_code_table(t4_white_terminating, t4_white_makeup);
inline constexpr T4CodeTable black_codes = t4_code_table(t4_black_terminating, t4_black_makeup);

// EOL: eleven 0 bits, then a 1.
inline constexpr T4Code eol_code = t4_bits("000000000001");

// --- Decode tables ---
//
// Entries 0 to 255 are the first level, indexed by the next 8 stream bits (next bit in bit 0):
//   index 0 (eight 0 bits)       value t4_eol_mark, length 8; no run code starts with 8 zeros
//   a code of L <= 8 bits         value = its run length, length = L
//   the first 8 bits of longer codes
//                                 value = index of a sub-table (256 or more), length = 8 + k;
//                                 the sub-table has 2^k entries, indexed by the k stream bits
//                                 after the first 8
// A sub-table entry holds value = run length and length = L - 8 (the bits after the prefix).
// Sub-tables are laid out in the order in which their prefixes first occur in the code lists
// (terminating codes, then make-up codes, each by run length).
struct T4DecodeEntry {
    std::int16_t value;
    std::uint8_t length;
};

inline constexpr std::int16_t t4_eol_mark = 0x7FFF;

inline constexpr int white_decode_size = 288;
inline constexpr int black_decode_size = 400;
extern const std::array<T4DecodeEntry, white_decode_size> white_decode_table;
extern const std::array<T4DecodeEntry, black_decode_size> black_decode_table;

// --- First-step tables of the line decoder ---
//
// Indexed by the next t4_*_fast_bits stream bits of a colour (next bit in bit 0): the run of
// the terminating code those bits begin with, and its length; run t4_fast_other where they
// begin with anything else (a make-up code, the EOL mark, a code longer than the index), which
// the two-level tables above then decode. One lookup gives every terminating code of both
// colours: black runs of 19 to 63 pixels (codes of 11 and 12 bits) are common on the ITU-T
// charts, and a 12-bit index takes them in the first step, where a 10-bit one left them to
// the long-code table.
// Runs and lengths are kept apart, so that a length is one byte load away from its index.
template <int Bits>
struct T4FastTable {
    std::uint8_t run[1 << Bits];  // 0 to 63, or t4_fast_other
    std::uint8_t length[1 << Bits];
};

inline constexpr std::uint8_t t4_fast_other = 0xFF;
inline constexpr int t4_white_fast_bits = 8;
inline constexpr int t4_black_fast_bits = 12;

template <int Bits>
consteval T4FastTable<Bits> t4_fast_table(const T4CodeTable& codes) {
    T4FastTable<Bits> table{};
    for (int i = 0; i < (1 << Bits); ++i) {
        table.run[i] = t4_fast_other;
        table.length[i] = 0;
    }
    for (int run = 0; run < 64; ++run) {
        const T4Code code = codes.terminating[run];
        if (code.length > Bits) {
            continue;
        }
        for (int high = 0; high < (1 << (Bits - code.length)); ++high) {
            const int index = code.code | (high << code.length);
            if (table.run[index] != t4_fast_other) {
                throw "code words overlap";
            }
            table.run[index] = static_cast<std::uint8_t>(run);
            table.length[index] = code.length;
        }
    }
    return table;
}

inline constexpr auto white_fast_table = t4_fast_table<t4_white_fast_bits>(white_codes);

// Every white code of up to 9 bits, terminating (0 to 63) or make-up (64 to 1728), by the next
// t4_white_step_bits stream bits, in one word: the length in bits 0 to 5, the run in bits 16
// to 31; t4_white_step_other where those bits begin with anything else (the EOL mark, an
// extended make-up code, bits of no code). One lookup tells a terminating code from a make-up
// code: bit 6 (t4_white_step_more) is set for a make-up code and for anything else, and clear
// where the entry's run and length are whole, a terminating code's. Bits 7 to 15 are left to
// the pair table, whose entries of no pair are these entries with a flag there; the length in
// the low 6 bits is then what a 64-bit shift by the entry uses, and the decoder moves past the
// white code without taking the length out first.
inline constexpr int t4_white_step_bits = 9;
inline constexpr std::uint32_t t4_white_step_more = 0x40;
inline constexpr std::uint32_t t4_white_step_other = 0xFFFF0000 | t4_white_step_more;

struct T4WhiteStepTable {
    std::uint32_t entry[1 << t4_white_step_bits];
};

inline constexpr int t4_white_step_length(std::uint32_t entry) {
    return static_cast<int>(entry & 63);
}
inline constexpr int t4_white_step_run(std::uint32_t entry) {
    return static_cast<int>(entry >> 16);
}

consteval T4WhiteStepTable t4_white_step_table() {
    T4WhiteStepTable table{};
    for (std::uint32_t& e : table.entry) {
        e = t4_white_step_other;
    }
    auto add = [&](T4Code code, int run, std::uint32_t more) {
        for (int high = 0; high < (1 << (t4_white_step_bits - code.length)); ++high) {
            const int index = code.code | (high << code.length);
            if (table.entry[index] != t4_white_step_other) {
                throw "code words overlap";
            }
            table.entry[index] = static_cast<std::uint32_t>(code.length | run << 16) | more;
        }
    };
    for (int run = 0; run < 64; ++run) {
        add(white_codes.terminating[run], run, 0);
    }
    for (int m = 1; m <= 27; ++m) {
        add(white_codes.makeup[m], 64 * m, t4_white_step_more);
    }
    return table;
}

inline constexpr T4WhiteStepTable white_step_table = t4_white_step_table();

// The black first-step table, whose entries of no terminating code also tell the make-up codes
// of 64 to 448 pixels (those of up to t4_black_fast_bits bits): their length in bits 0 to 3 of
// the length byte, m (the run over 64, 1 to 7) in bits 4 to 7. A terminating code's length is
// below 16, so m = 0 there. The terminating code after such a make-up code is then one more
// lookup in the same table.
inline constexpr int t4_black_makeup_m(std::uint8_t length) {
    return length >> 4;
}
inline constexpr int t4_black_makeup_length(std::uint8_t length) {
    return length & 15;
}

consteval T4FastTable<t4_black_fast_bits> t4_black_fast_table() {
    auto table = t4_fast_table<t4_black_fast_bits>(black_codes);
    for (int m = 1; m <= 7; ++m) {
        const T4Code code = black_codes.makeup[m];
        if (code.length > t4_black_fast_bits || code.length > 15) {
            throw "a make-up code does not fit the first-step table";
        }
        for (int high = 0; high < (1 << (t4_black_fast_bits - code.length)); ++high) {
            const int index = code.code | (high << code.length);
            if (table.run[index] != t4_fast_other || table.length[index] != 0) {
                throw "code words overlap";
            }
            table.length[index] = static_cast<std::uint8_t>(code.length | m << 4);
        }
    }
    return table;
}

inline constexpr auto black_fast_table = t4_black_fast_table();

// A white terminating code and the black terminating code after it, when the two take at most
// t4_pair_bits bits: indexed by the next t4_pair_bits stream bits, the bits the two take and
// the two runs. Short runs of both colours, as in text and halftones, then take one lookup for
// the pair. The three are packed into one word, one load: on dense pages the decoder waits on
// this lookup for every pair, and a load of each field from a table of its own was measurably
// slower. An index that begins with no pair holds the white step table's entry for its first
// t4_white_step_bits bits with t4_pair_none set, so that a lookup that misses also gives the
// white code to decode instead, in the form a white step takes it. Where a white make-up code
// and the white terminating code after it fit in the index (the gaps between marks on a page,
// most with a terminating code of 4 or 5 bits), that entry is the two as one white code, the
// sum of their runs and lengths, without t4_white_step_more: the decoder takes it as a
// terminating code, with no second lookup waiting on the first. A 13-bit index takes most of
// those gaps on the ITU-T charts (a make-up code of 8 or 9 bits and a short terminating code),
// which a 12-bit one left to two lookups, and more pairs too; its 32 KB fit the first-level
// cache beside the other tables.
inline constexpr int t4_pair_bits = 13;
static_assert(t4_pair_bits < 64);
inline constexpr std::uint32_t t4_pair_none = 0x80;

struct T4PairTable {
    // The length in bits 0 to 7, the white run in bits 8 to 15, the black run in bits 16 to 23;
    // for no pair, a white step entry with t4_pair_none. The length is at most t4_pair_bits,
    // so the entry's low 6 bits are the length too.
    std::uint32_t entry[1 << t4_pair_bits];
};

// Whether an entry holds a pair (the fields below) rather than a white step entry.
inline constexpr bool t4_pair_found(std::uint32_t entry) {
    return (entry & t4_pair_none) == 0;
}
inline constexpr int t4_pair_length(std::uint32_t entry) {
    return static_cast<int>(entry & 0xFF);
}
inline constexpr int t4_pair_white(std::uint32_t entry) {
    return static_cast<int>((entry >> 8) & 0xFF);
}
inline constexpr int t4_pair_black(std::uint32_t entry) {
    return static_cast<int>(entry >> 16);
}

consteval T4PairTable t4_pair_table() {
    T4PairTable table{};
    // `first` then `second` as one code of the index, where the two fit in it: `value` at
    // every index that begins with them.
    // With `under_pairs`, an index that already holds a pair keeps it.
    auto add = [&](T4Code first, T4Code second, std::uint32_t value, bool under_pairs = false) {
        const int length = first.length + second.length;
        if (length > t4_pair_bits) {
            return;
        }
        const int code = first.code | (second.code << first.length);
        for (int high = 0; high < (1 << (t4_pair_bits - length)); ++high) {
            const int index = code | (high << length);
            if (under_pairs && table.entry[index] != 0 && t4_pair_found(table.entry[index])) {
                continue;
            }
            if (table.entry[index] != 0) {
                throw "code words overlap";
            }
            table.entry[index] = static_cast<std::uint32_t>(length) | value;
        }
    };
    for (int w = 0; w < 64; ++w) {
        for (int b = 0; b < 64; ++b) {
            add(white_codes.terminating[w], black_codes.terminating[b],
                static_cast<std::uint32_t>(w << 8 | b << 16));
        }
    }
    // A white run of 64 to 126 pixels (make-up code 64 and a terminating code) and a black
    // terminating code, as a pair too, where the three fit in the index and the two runs come
    // to at most the 126 pixels of the longest pair of terminating codes: the decoder's
    // position checks count on no pair going further. In short runs of both colours (ccitt7)
    // they are most of the gaps with a make-up code, whose lookups otherwise miss and leave
    // the pair loop on a mispredicted branch.
    for (int w = 0; w < 64; ++w) {
        const T4Code makeup = white_codes.makeup[1];
        const T4Code white = white_codes.terminating[w];
        if (makeup.length + white.length >= t4_pair_bits) {
            continue;
        }
        const T4Code both = {static_cast<std::uint16_t>(makeup.code | white.code << makeup.length),
                             static_cast<std::uint8_t>(makeup.length + white.length)};
        for (int b = 0; 64 + w + b <= 2 * 63; ++b) {
            add(both, black_codes.terminating[b],
                static_cast<std::uint32_t>((64 + w) << 8 | b << 16));
        }
    }
    for (int m = 1; m <= 27; ++m) {
        for (int w = 0; w < 64; ++w) {
            // Where a pair above begins with these two codes, the pair stands.
            add(white_codes.makeup[m], white_codes.terminating[w],
                static_cast<std::uint32_t>((64 * m + w) << 16) | t4_pair_none, true);
        }
    }
    static_assert(t4_white_step_bits <= t4_pair_bits);
    for (int index = 0; index < (1 << t4_pair_bits); ++index) {
        if (table.entry[index] == 0) {
            const std::uint32_t white =
                white_step_table.entry[index & ((1 << t4_white_step_bits) - 1)];
            if ((white & 0xFF80) != 0) {
                throw "a white step entry uses the bits of the pair flag";
            }
            table.entry[index] = white | t4_pair_none;
        } else if (t4_pair_found(table.entry[index]) && t4_pair_length(table.entry[index]) > 63) {
            throw "a pair's length reaches the pair flag";
        }
    }
    return table;
}

inline constexpr T4PairTable pair_table = t4_pair_table();

// Every black code word but the EOL mark, by the next t4_black_long_bits stream bits (the
// longest black code is 13 bits): the run of the terminating (0 to 63) or make-up (64 to 2560)
// code those bits begin with, and its length; length 0 where they begin with no black code or
// with eight 0 bits. For the black codes that the first-step table leaves: make-up codes with
// the terminating code after them, and runs that reach the end of the line.
inline constexpr int t4_black_long_bits = 13;

struct T4BlackLongTable {
    std::uint16_t run[1 << t4_black_long_bits];
    std::uint8_t length[1 << t4_black_long_bits];
};

consteval T4BlackLongTable t4_black_long_table() {
    T4BlackLongTable table{};
    auto add = [&](T4Code code, int run) {
        for (int high = 0; high < (1 << (t4_black_long_bits - code.length)); ++high) {
            const int index = code.code | (high << code.length);
            if (table.length[index] != 0) {
                throw "code words overlap";
            }
            table.run[index] = static_cast<std::uint16_t>(run);
            table.length[index] = code.length;
        }
    };
    for (int run = 0; run < 64; ++run) {
        add(black_codes.terminating[run], run);
    }
    for (int m = 1; m <= 40; ++m) {
        add(black_codes.makeup[m], 64 * m);
    }
    for (int i = 0; i < (1 << t4_black_long_bits); ++i) {
        if ((i & 0xFF) == 0 && table.length[i] != 0) {
            throw "a black code begins with eight 0 bits";
        }
    }
    return table;
}

inline constexpr T4BlackLongTable black_long_table = t4_black_long_table();
