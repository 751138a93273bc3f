// The code tables: the decode tables and the code lists agree on every code word, and the
// sub-tables lie where the decoder expects them.
#include "faxdata/t4_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "t4_support.h"

namespace {

// Checks the two-level decode tables against the code lists in both directions: code words are
// decoded through the tables, and table entries are traced back to code words. The first level is
// indexed by the next 8 stream bits and either gives the run at once or points to a sub-table for
// the bits that follow. Fixed expectations for sub-table positions and selected code words then
// pin down the layout and the bit order, which a mere comparison of tables and lists could not do.
struct Colour {
    const char* name;
    const T4CodeTable& codes;
    const T4DecodeEntry* table;
    int size;
};

// White must stay first and black second, because SubTablesLieWhereListed picks them by index.
const Colour colours[] = {
    {"white", white_codes, white_decode_table.data(), white_decode_size},
    {"black", black_codes, black_decode_table.data(), black_decode_size},
};

int low_mask(int n) {
    return (1 << n) - 1;
}

template <typename F>
void for_each_code(const T4CodeTable& codes, F f) {
    // Terminating codes cover runs 0 to 63, and make-up codes cover 64 to 2560 in steps of 64.
    // makeup[0] is passed over, as a run of 0 has a terminating code.
    for (int run = 0; run < 64; ++run) {
        f(run, codes.terminating[run]);
    }
    for (int m = 1; m <= 40; ++m) {
        f(64 * m, codes.makeup[m]);
    }
}

// The run and length that the table gives for code bits `bits` (stream order) followed by
// any further bits.
void decode(const Colour& c, unsigned bits, int& run, int& length) {
    T4DecodeEntry e = c.table[bits & 0xFF];
    if (e.length <= 8) {
        run = e.value;
        length = e.length;
        return;
    }
    // A first-level length above 8 means 8 + k, with k the index width of the sub-table that
    // starts at e.value. White 1728 is 0x1B2: entry 0xB2 gives start 270 and k = 1, and the ninth
    // bit, a 1, leads to slot 271, whose length of 1 makes 9 in total.
    const int k = e.length - 8;
    const T4DecodeEntry sub = c.table[e.value + ((bits >> 8) & low_mask(k))];
    run = sub.value;
    length = 8 + sub.length;
}

TEST(T4Tables, EveryCodeWordDecodesToItsRunWhateverFollows) {
    for (const Colour& c : colours) {
        for_each_code(c.codes, [&](int run, const T4Code& code) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            ASSERT_GE(code.length, 2);
            ASSERT_LE(code.length, 13);
            // The bits after the code fill the value up to 16, more than the 13 that decode can
            // look at. The ASSERTs return from the lambda only, so the remaining codes are still
            // tried.
            for (unsigned after = 0; after < (1u << (16 - code.length)); after += 7) {
                int got_run = -1;
                int got_length = -1;
                decode(c, code.code | (after << code.length), got_run, got_length);
                ASSERT_EQ(got_run, run);
                ASSERT_EQ(got_length, code.length);
            }
        });
    }
}

TEST(T4Tables, EveryTableEntryStandsForACodeWordOrTheEolMark) {
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.name);
        // Index 0 means eight 0 bits, which begin an EOL and no run's code, so the loop below
        // starts at 1.
        EXPECT_EQ(c.table[0].value, t4_eol_mark);
        EXPECT_EQ(c.table[0].length, 8);
        // Records which first-level entry has claimed each slot, with -1 for none. Together with
        // the last loop it shows that sub-tables neither overlap nor leave gaps.
        std::vector<int> owner(static_cast<std::size_t>(c.size), -1);
        for (int i = 1; i < 256; ++i) {
            SCOPED_TRACE("first-level entry " + std::to_string(i));
            const T4DecodeEntry e = c.table[i];
            if (e.length <= 8) {
                const T4Code code =
                    e.value < 64 ? c.codes.terminating[e.value] : c.codes.makeup[e.value / 64];
                // The division above would turn a value such as 100 into the make-up code for 64,
                // so the value itself is checked as well.
                ASSERT_TRUE(e.value < 64 || e.value % 64 == 0);
                EXPECT_EQ(code.length, e.length);
                EXPECT_EQ(code.code, i & low_mask(e.length));
                continue;
            }
            const int k = e.length - 8;
            ASSERT_GE(e.value, 256);
            ASSERT_LE(e.value + (1 << k), c.size);
            for (int j = 0; j < (1 << k); ++j) {
                SCOPED_TRACE("sub-table entry " + std::to_string(j));
                ASSERT_EQ(owner[static_cast<std::size_t>(e.value + j)], -1) << "shared slot";
                owner[static_cast<std::size_t>(e.value + j)] = i;
                const T4DecodeEntry sub = c.table[e.value + j];
                // Keeps the index below at 40 or less, the last make-up code (2560 / 64).
                ASSERT_LT(sub.value, 2561);
                const T4Code code = sub.value < 64 ? c.codes.terminating[sub.value]
                                                   : c.codes.makeup[sub.value / 64];
                EXPECT_EQ(code.length, 8 + sub.length);
                EXPECT_EQ(code.code & 0xFF, i);
                // A code that ends before the sub-table's k bits are used up fills several slots,
                // so only its own bits are compared. Black 0 has 2 bits left in a table with k = 4
                // and therefore fills slots 259, 263, 267 and 271.
                EXPECT_EQ(code.code >> 8, j & low_mask(sub.length));
            }
        }
        for (int slot = 256; slot < c.size; ++slot) {
            EXPECT_NE(owner[static_cast<std::size_t>(slot)], -1) << "slot " << slot;
        }
    }
}

TEST(T4Tables, SubTablesLieWhereListed) {
    struct Case {
        const char* colour;
        int start;
        const char* prefix;  // in transmission order
        int k;
    };
    const Case cases[] = {
        {"white", 256, "01100110", 1}, {"white", 258, "01101001", 1}, {"white", 260, "01101010", 1},
        {"white", 262, "01101011", 1}, {"white", 264, "01101100", 1}, {"white", 266, "01101101", 1},
        {"white", 268, "01001100", 1}, {"white", 270, "01001101", 1}, {"white", 272, "00000001", 4},
        {"black", 256, "00001101", 4}, {"black", 272, "00001100", 4}, {"black", 288, "00000101", 4},
        {"black", 304, "00000110", 4}, {"black", 320, "00000010", 5}, {"black", 352, "00000011", 5},
        {"black", 384, "00000001", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.colour) + " " + c.prefix);
        const Colour& colour = std::string(c.colour) == "white" ? colours[0] : colours[1];
        // The eight prefix bits pack into one byte, first bit lowest: "01101001" becomes index
        // 0x96.
        const int index = t4_testing::stream_bytes(c.prefix)[0];
        EXPECT_EQ(colour.table[index].value, c.start);
        EXPECT_EQ(colour.table[index].length, 8 + c.k);
    }
}

TEST(T4Tables, CodeWordsInStreamOrder) {
    struct Case {
        const char* name;
        T4Code code;
        std::uint16_t bits;
        int length;
    };
    // The first transmitted bit is bit 0, so 00110101 sets bits 2, 3, 5 and 7, which is 0xAC. The
    // length must be checked too, because trailing 0 bits don't show in the value.
    const Case cases[] = {
        {"white 0, 00110101", white_codes.terminating[0], 0xAC, 8},
        {"black 0, 0000110111", black_codes.terminating[0], 0x3B0, 10},
        {"EOL, 000000000001", eol_code, 0x800, 12},
        {"white 1728, 010011011", white_codes.makeup[27], 0x1B2, 9},
        {"black 1728, 0000001100101", black_codes.makeup[27], 0x14C0, 13},
        {"extended 1792, 00000001000", white_codes.makeup[28], 0x80, 11},
        {"extended 2560, 000000011111", black_codes.makeup[40], 0xF80, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code.code, c.bits);
        EXPECT_EQ(c.code.length, c.length);
    }
    // Make-up codes from 1792 (28 * 64) up are common to both colours.
    for (int m = 28; m <= 40; ++m) {
        EXPECT_EQ(white_codes.makeup[m].code, black_codes.makeup[m].code) << "run " << 64 * m;
    }
    // The RTC is six EOLs from a byte boundary.
    std::string six;
    for (int i = 0; i < 6; ++i) {
        six += t4_testing::eol_bits;
    }
    // Six EOLs of 12 bits are 72 bits, exactly 9 bytes, so stream_bytes adds no padding here.
    EXPECT_EQ(t4_testing::stream_bytes(six), t4_testing::Bytes(t4_rtc_bytes, t4_rtc_bytes + 9));
}

}  // namespace
