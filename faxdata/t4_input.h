// The state of the T.4 input (buffer and bit cursor), shared inside the codec by the input
// layer (t4_input.cpp) and the line decoder (t4_decode.cpp). Not part of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "faxdata/t4.h"

inline constexpr int t4_input_block = 8192;    // data bytes a load fills
inline constexpr int t4_refill_offset = 6656;  // 0x1A00: a line starts with 1536 bytes ahead
inline constexpr int t4_kept_bytes = 16;       // bytes before the cursor that a load keeps

// A line or search starts with more than input_block - refill_offset bytes ahead of its byte
// (a load comes first when it would have fewer), and the decoder looks at most 16 bytes past
// its cursor: within the promised span it never meets the end of a window that is not the end
// of the data.
static_assert(t4_window_independent_bytes + 16 <= t4_input_block - t4_refill_offset);

// Where an input's bytes come from: `read` fills up to `size` bytes at `buffer` and returns
// how many it gave, 0 at the end of the data, or -1 on a read error (which ends the data too).
// A short read that is not 0 does not end the data: a pipe gives what it has.
struct T4Source {
    std::ptrdiff_t (*read)(void* context, std::uint8_t* buffer, std::size_t size) = nullptr;
    void* context = nullptr;
};

struct T4Input {
    // Buffer start. Before it lie guard bytes of 0xFF (no EOL reaches back into them); after
    // the 8192 data bytes the 4 bytes of the end marker and zero bytes.
    std::uint8_t* buffer = nullptr;
    T4Source source;
    bool msb_first = false;            // the source's bytes have their first bit in bit 7
    bool read_failed = false;          // the source gave -1
    std::int64_t file_pos = 0;         // file offset of data_end
    std::uint8_t* data_end = nullptr;  // null until the first load
    std::uint8_t* refill_point = nullptr;
    bool at_end_of_file = false;
    std::uint8_t* cursor = nullptr;
    std::int16_t cursor_bit = 0;  // 0 to 7 between operations
    bool held_codes = false;      // t4_line_held_codes of the last line decode
    unsigned loads = 0;           // loads so far; a load moves the buffer's contents

    T4Input() = default;
    ~T4Input();
    T4Input(const T4Input&) = delete;
    T4Input& operator=(const T4Input&) = delete;
};

// Gives `in` its buffer, once. False when there is no memory.
bool t4_allocate(T4Input& in);
// Sets `in` (allocated) up on `source`, whose first byte has file offset `offset`. Reads
// nothing; the first line decode or search loads.
void t4_begin(T4Input& in, T4Source source, std::int64_t offset, bool msb_first);

// The input of this thread that the public functions of t4.h work on. Reached through a
// pointer of this thread, set on first use: the input itself, with its destructor, is reached
// through a call that checks whether it has been made, which was a good part of a white
// line's decode.
inline constinit thread_local T4Input* t4_thread_input = nullptr;
T4Input& t4_first_input_state();
inline T4Input& t4_input_state() {
    T4Input* const in = t4_thread_input;
    if (in == nullptr) [[unlikely]] {
        return t4_first_input_state();
    }
    return *in;
}

// Loads the next block into `in` (see t4_load_input in t4.h).
void t4_load_input(T4Input& in);

// Loads when the cursor has reached the refill point (a line has less than 1536 bytes ahead).
inline void t4_load_if_due(T4Input& in) {
    if (in.cursor >= in.refill_point) {
        t4_load_input(in);
    }
}

// The 8 stream bits at the cursor, the next bit in bit 0.
inline std::uint8_t t4_peek_at(const std::uint8_t* cursor, int bit) {
    return static_cast<std::uint8_t>((cursor[0] | cursor[1] << 8) >> bit);
}
inline std::uint8_t t4_peek(const T4Input& in) {
    return t4_peek_at(in.cursor, in.cursor_bit);
}

// Moves the cursor by n bits, backwards too; no bounds test.
inline void t4_move_bits(T4Input& in, int n) {
    const int bit = in.cursor_bit + n;
    // Floor division by 8, for negative moves too.
    in.cursor += bit >> 3;
    in.cursor_bit = static_cast<std::int16_t>(bit & 7);
}

// The file offset of the byte under the cursor.
inline std::int64_t t4_cursor_offset(const T4Input& in) {
    const std::uint8_t* end = in.data_end != nullptr ? in.data_end : in.buffer;
    return in.file_pos - (end - in.cursor);
}
// The cursor as a bit offset in the file.
inline std::int64_t t4_cursor_bits(const T4Input& in) {
    return t4_cursor_offset(in) * 8 + in.cursor_bit;
}
// The file offset of the byte under the cursor, and the bit within it.
inline T4Position t4_position(const T4Input& in) {
    return {static_cast<std::int32_t>(t4_cursor_offset(in)),
            static_cast<std::uint16_t>(in.cursor_bit)};
}

// The EOL code at the cursor, for the line decoder and the searches.
// Tests the 12 bits at the cursor for the EOL code, eleven 0 bits and a 1: 0 = EOL, 1 = a 1
// bit among the first four, 2 = otherwise. The cursor moves 12 bits in every case.
int t4_check_eol(T4Input& in);
// After an EOL mark has consumed eight 0 bits, any number of further 0 bits may follow.
// Moves to the first 1 bit and checks that at least eleven 0 bits precede it: 0 = a valid
// EOL, the cursor just after it; otherwise the cursor stands just after that 1 bit. Loads
// when the scan over 0 bytes reaches the refill point.
int t4_finish_eol(T4Input& in);

// The line decoder and the EOL search of t4.h on a given input.
int t4_decode_line(T4Input& in, std::uint8_t* line);
int t4_skip_line(T4Input& in);
// t4_skip_line for as many lines at the cursor as it would give whole (1728 pixels, closed by
// an EOL) in a row, or fewer: stops before a line it does not take, which t4_skip_line then
// decodes. Returns how many it took; sets `window_dependent` when one of them spanned
// t4_window_independent_bytes or more. The cursor and held_codes are as t4_skip_line leaves
// them after the last line taken. Loads nothing.
int t4_skip_whole_lines(T4Input& in, bool& window_dependent);
int t4_find_eol(T4Input& in);
