// The line decoder of raw T.4 data: run codes through one table per colour indexed by the next
// 13 bits, 2-D mode codes through a table indexed by the next 7, and the line kept as changing
// elements, from which the 2-D codes take their reference and the pixels are painted.
#include "faxdata/t4_mr.h"

#include <array>
#include <cstring>

#include "faxdata/t4.h"
#include "faxdata/t4_tables.h"

namespace {

constexpr int width = t4_line_width;
constexpr int run_bits = 13;  // the longest run code (black, 13 bits)
constexpr int mode_bits = 7;  // the longest mode code (VR3, VL3, extensions)

struct RunEntry {
    std::int16_t run = -1;  // -1: no code begins with these bits
    std::uint8_t length = 0;
};
using RunTable = std::array<RunEntry, 1 << run_bits>;

// The 2-D mode codes, ITU-T T.4 Table 4.
enum class Mode : std::uint8_t {
    none,  // no mode code (an extension, or zeros)
    pass,
    horizontal,
    vertical,
};
struct ModeEntry {
    Mode mode = Mode::none;
    std::int8_t offset = 0;  // a1 - b1 for vertical modes
    std::uint8_t length = 0;
};
using ModeTable = std::array<ModeEntry, 1 << mode_bits>;

constexpr void fill_run(RunTable& table, T4Code code, int run) {
    for (unsigned rest = 0; rest < (1u << (run_bits - code.length)); ++rest) {
        RunEntry& e = table[code.code | (rest << code.length)];
        e.run = static_cast<std::int16_t>(run);
        e.length = code.length;
    }
}

constexpr RunTable make_run_table(const T4CodeTable& codes) {
    RunTable table{};
    for (int run = 0; run < 64; ++run) {
        fill_run(table, codes.terminating[run], run);
    }
    for (int m = 1; m <= 40; ++m) {
        fill_run(table, codes.makeup[m], 64 * m);
    }
    return table;
}

constexpr void fill_mode(ModeTable& table, T4Code code, Mode mode, int offset) {
    for (unsigned rest = 0; rest < (1u << (mode_bits - code.length)); ++rest) {
        table[code.code | (rest << code.length)] = {mode, static_cast<std::int8_t>(offset),
                                                    code.length};
    }
}

constexpr ModeTable make_mode_table() {
    ModeTable table{};
    fill_mode(table, t4_bits("1"), Mode::vertical, 0);
    fill_mode(table, t4_bits("011"), Mode::vertical, 1);
    fill_mode(table, t4_bits("000011"), Mode::vertical, 2);
    fill_mode(table, t4_bits("0000011"), Mode::vertical, 3);
    fill_mode(table, t4_bits("010"), Mode::vertical, -1);
    fill_mode(table, t4_bits("000010"), Mode::vertical, -2);
    fill_mode(table, t4_bits("0000010"), Mode::vertical, -3);
    fill_mode(table, t4_bits("001"), Mode::horizontal, 0);
    fill_mode(table, t4_bits("0001"), Mode::pass, 0);
    return table;
}

// Built by the compiler: nothing to build when the program starts.
constexpr RunTable white_runs = make_run_table(white_codes);
constexpr RunTable black_runs = make_run_table(black_codes);
constexpr ModeTable modes = make_mode_table();

// The 57 or more stream bits from bit `pos` of `data`, the first in bit 0.
inline std::uint64_t peek(const std::uint8_t* data, long pos) {
    std::uint64_t word;
    std::memcpy(&word, data + (pos >> 3), sizeof word);
    return word >> (pos & 7);
}

// Whether bits [pos, end) are all zero: fill.
bool only_fill(const std::uint8_t* data, long pos, long end) {
    for (; pos < end; pos += 56) {
        const long n = end - pos < 56 ? end - pos : 56;
        if ((peek(data, pos) & ((std::uint64_t{1} << n) - 1)) != 0) {
            return false;
        }
    }
    return true;
}

// Why a code could not be read at `pos`: the line's codes ended, or a fault.
T4LineStatus missing_code(const std::uint8_t* data, long pos, long end) {
    return only_fill(data, pos, end) ? T4LineStatus::wrong_length : T4LineStatus::code_error;
}

// Reads one run (a make-up code or none, then a terminating code) of the colour at `pos`; -1 for a
// fault, with `status` saying which.
int read_run(const std::uint8_t* data, long& pos, long end, bool black, T4LineStatus& status) {
    const RunTable& table = black ? black_runs : white_runs;
    int total = 0;
    for (;;) {
        if (pos >= end) {
            status = T4LineStatus::wrong_length;
            return -1;
        }
        const RunEntry e = table[peek(data, pos) & ((1u << run_bits) - 1)];
        if (e.length == 0 || pos + e.length > end) {
            status = missing_code(data, pos, end);
            return -1;
        }
        pos += e.length;
        total += e.run;
        if (e.run < 64) {
            return total;
        }
        if (total != e.run) {
            // A line is shorter than the longest make-up code: a second one is a fault, as
            // the decoder of our own data takes it.
            status = T4LineStatus::code_error;
            return -1;
        }
    }
}

void paint(const std::vector<int>& changes, std::uint8_t* line) {
    std::memset(line, 0, t4_line_bytes);
    for (std::size_t i = 0; i < changes.size(); i += 2) {
        const int from = changes[i];
        const int to = i + 1 < changes.size() ? changes[i + 1] : width;
        if (to <= from) {
            continue;
        }
        // The run's bits in its first and last bytes (the leftmost pixel in bit 7), whole
        // bytes between.
        const int first = from >> 3;
        const int last = (to - 1) >> 3;
        const unsigned head = 0xFFu >> (from & 7);
        const unsigned tail = (0xFF00u >> (((to - 1) & 7) + 1)) & 0xFFu;
        if (first == last) {
            line[first] = static_cast<std::uint8_t>(line[first] | (head & tail));
            continue;
        }
        line[first] = static_cast<std::uint8_t>(line[first] | head);
        std::memset(line + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
        line[last] = static_cast<std::uint8_t>(line[last] | tail);
    }
}

}  // namespace

T4LineDecoder::T4LineDecoder() {
    reference_.reserve(width + 2);
    current_.reserve(width + 2);
}

void T4LineDecoder::begin_page() {
    reference_.clear();
}

void T4LineDecoder::add_change(int x) {
    if (x >= width) {
        return;
    }
    // A run of no pixels: the change before it is undone.
    if (!current_.empty() && current_.back() == x) {
        current_.pop_back();
    } else {
        current_.push_back(x);
    }
}

T4LineStatus T4LineDecoder::decode(const std::uint8_t* data, long start, long end,
                                   bool two_dimensional, std::uint8_t* line) {
    current_.clear();
    long pos = start;
    T4LineStatus status = two_dimensional ? decode_2d(data, pos, end) : decode_1d(data, pos, end);
    if (status == T4LineStatus::ok && !only_fill(data, pos, end)) {
        status = T4LineStatus::too_long;
    }
    if (line != nullptr) {
        paint(current_, line);
    }
    reference_.swap(current_);
    return status;
}

T4LineStatus T4LineDecoder::decode_1d(const std::uint8_t* data, long& pos, long end) {
    int a0 = 0;
    bool black = false;
    T4LineStatus status = T4LineStatus::ok;
    while (a0 < width) {
        const int run = read_run(data, pos, end, black, status);
        if (run < 0) {
            return status;
        }
        a0 += run;
        if (a0 > width) {
            return T4LineStatus::too_long;
        }
        add_change(a0);
        black = !black;
    }
    return T4LineStatus::ok;
}

T4LineStatus T4LineDecoder::decode_2d(const std::uint8_t* data, long& pos_out, long end) {
    // The position in a register, not through the caller's reference, which the stores of
    // the line's changes might alias.
    long pos = pos_out;
    struct Keep {
        long& out;
        long& pos;
        ~Keep() { out = pos; }
    } keep{pos_out, pos};
    const int n = static_cast<int>(reference_.size());
    const int* const ref = reference_.data();
    int a0 = -1;  // before the first pixel
    bool black = false;
    int j = 0;  // where the search for b1 starts in the reference line
    T4LineStatus status = T4LineStatus::ok;
    while (a0 < width) {
        // b1: the first change of the reference line right of a0 to the colour opposite a0's,
        // which is a change at an even index when a0 is white; b2 the change after it. The
        // search steps back a little, as a1 may lie up to 3 pixels left of the last b1.
        j = j > 3 ? j - 3 : 0;
        while (j < n && (ref[j] <= a0 || (j & 1) != static_cast<int>(black))) {
            ++j;
        }
        const int b1 = j < n ? ref[j] : width;
        const int b2 = j + 1 < n ? ref[j + 1] : width;

        if (pos >= end) {
            return T4LineStatus::wrong_length;
        }
        const ModeEntry m = modes[peek(data, pos) & ((1u << mode_bits) - 1)];
        if (m.mode == Mode::none || pos + m.length > end) {
            return missing_code(data, pos, end);
        }
        pos += m.length;
        switch (m.mode) {
            case Mode::pass:
                a0 = b2;
                break;
            case Mode::horizontal: {
                const int from = a0 < 0 ? 0 : a0;
                const int run1 = read_run(data, pos, end, black, status);
                if (run1 < 0) {
                    return status;
                }
                const int run2 = read_run(data, pos, end, !black, status);
                if (run2 < 0) {
                    return status;
                }
                if (from + run1 + run2 > width) {
                    return T4LineStatus::too_long;
                }
                add_change(from + run1);
                add_change(from + run1 + run2);
                a0 = from + run1 + run2;
                break;
            }
            case Mode::vertical: {
                const int a1 = b1 + m.offset;
                if (a1 > width) {
                    return T4LineStatus::too_long;
                }
                if (a1 < 0 || a1 < a0) {
                    return T4LineStatus::code_error;
                }
                add_change(a1);
                a0 = a1;
                black = !black;
                break;
            }
            case Mode::none:
                break;
        }
    }
    return T4LineStatus::ok;
}
