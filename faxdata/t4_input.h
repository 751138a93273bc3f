// The state of the T.4 input (buffer and bit cursor), shared inside the codec by the input
// layer (t4_input.cpp) and the line decoder (t4_decode.cpp). Not part of the module's interface.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int t4_input_block = 8192;    // data bytes a load fills
inline constexpr int t4_refill_offset = 6656;  // 0x1A00: a line starts with 1536 bytes ahead
inline constexpr int t4_kept_bytes = 16;       // bytes before the cursor that a load keeps

struct T4Input {
    // Buffer start. Before it lie guard bytes of 0xFF (no EOL reaches back into them); after
    // the 8192 data bytes the 4 bytes of the end marker and zero bytes.
    std::uint8_t* buffer = nullptr;
    std::FILE* stream = nullptr;
    std::int32_t file_pos = 0;         // file offset of data_end
    std::uint8_t* data_end = nullptr;  // null until the first load
    std::uint8_t* refill_point = nullptr;
    bool at_end_of_file = false;
    std::uint8_t* cursor = nullptr;
    std::int16_t cursor_bit = 0;  // 0 to 7 between operations
    bool makeup_pending = false;  // the line decoder's; cleared by every set-up
    bool held_codes = false;      // t4_line_held_codes of the last line decode
    unsigned loads = 0;           // loads so far; a load moves the buffer's contents
};

T4Input& t4_input_state();

// The 8 stream bits at the cursor, the next bit in bit 0.
inline std::uint8_t t4_peek_at(const std::uint8_t* cursor, int bit) {
    return static_cast<std::uint8_t>((cursor[0] | cursor[1] << 8) >> bit);
}
