// The T.4 page-data codec: one-dimensional coding (Modified Huffman, ITU-T T.4, with the
// extended make-up codes 1792 to 2560), read and written in stream bit order (the first bit of
// every byte is bit 0).
//
// Scan lines are t4_line_width (1728) pixels, 8 to a byte, the leftmost pixel of a byte in
// bit 7, 1 black and 0 white. A line buffer holds the 216 bytes of a line and one spare byte.
//
// Decoding: t4_begin_input on a stream standing at the first byte of page data (offset 16,
// where read_fax_header leaves it), then t4_decode_line once per line. The codec holds one
// input at a time in module state; the encoder has state of its own, so encoding and decoding
// can be interleaved.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int t4_line_width = 1728;
inline constexpr int t4_line_bytes = t4_line_width / 8;   // 216
inline constexpr int t4_line_buffer_size = t4_line_bytes + 1;  // with the spare byte

// The place of the bit cursor in the file.
struct T4Position {
    std::int32_t offset;  // file offset of the byte under the cursor
    std::uint16_t bit;    // bit within it, 0 to 7
};

// --- Input buffer and bit cursor ---

// Sets the input up on `stream` at its current position. 0 = ready, 1 = no memory.
int t4_begin_input(std::FILE* stream);
void t4_load_input();
void t4_move_bits(int n);
std::uint8_t t4_peek();
void t4_get_position(T4Position* position);

// --- Line decoder ---

// Decodes one line into `line` (t4_line_buffer_size bytes), up to and including the EOL that
// ends it. Result >= 0: pixels decoded (1728 for a complete line, 0 for an EOL at the cursor).
//   -1  no more data (end of file)
//   -2  eight 0 bits at a code boundary, but not a valid EOL
//   -3  code error (a make-up code after a make-up code, or a black make-up code then EOL)
//   -4  the line ran past its end
//   -5  the line's codes ran past the buffered data; the next call goes on
int t4_decode_line(std::uint8_t* line);

// Moves the cursor just past the next EOL. 0 = found, 1 = the data ended first.
int t4_find_eol();

// Moves the cursor just past the next run of at least five EOLs (a page end).
// 0 = found, 1 = the data ended first.
int t4_skip_to_page_end();

// --- Line encoder ---

// Codes one line into `out`: an EOL, the runs, zero fill to a byte boundary. `line` holds the
// t4_line_width - left_margin - right_margin pixels between the margins; the byte after them
// is changed during the call and restored. Returns the number of bytes written (at most
// t4_max_encoded_line).
int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin);
inline constexpr int t4_max_encoded_line = 1024;

// Writes the end-of-page mark, six EOLs as 00 08 80 00 08 80 00 08 80. Returns the item count
// of the write: 1 = written, 0 = not.
std::size_t t4_write_rtc(std::FILE* stream);
