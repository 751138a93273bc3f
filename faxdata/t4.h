// The T.4 page-data codec: one-dimensional coding (Modified Huffman, ITU-T T.4, with the
// extended make-up codes 1792 to 2560), read and written in stream bit order (the first bit of
// every byte is bit 0).
//
// Scan lines are t4_line_width (1728) pixels, 8 to a byte, the leftmost pixel of a byte in
// bit 7, 1 black and 0 white. A line buffer holds the 216 bytes of a line and one spare byte.
//
// Decoding: t4_begin_input on a stream standing at the first byte of page data (offset 16,
// where read_fax_header leaves it), then t4_decode_line once per line. The codec holds one
// input at a time for each thread, in module state; the encoder has state of its own, also one
// for each thread, so encoding and decoding can be interleaved, and lines coded on several
// threads at once.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int t4_line_width = 1728;               // fax_line_pixels of faxdata/fax_header.h
inline constexpr int t4_line_bytes = t4_line_width / 8;  // 216
inline constexpr int t4_line_buffer_size = t4_line_bytes + 1;  // with the spare byte

// The place of the bit cursor in the file.
struct T4Position {
    std::int32_t offset;  // file offset of the byte under the cursor
    std::uint16_t bit;    // bit within it, 0 to 7
};

// --- Input buffer and bit cursor ---

// Sets the input up on `stream` at its current position. 0 = ready, 1 = no memory. Reads
// nothing; the first line decode or search loads. On a stream without a position (a pipe),
// offsets count from the set-up point.
int t4_begin_input(std::FILE* stream);
// Loads the next block of up to 8192 bytes, keeping the 16 bytes before the cursor. Does nothing
// once the stream has ended. The decoder and the searches call it themselves.
void t4_load_input();
// Moves the cursor by n bits (negative: backwards). No bounds test: a move backwards must stay
// within the bytes still in the buffer (the 16 kept bytes after a load).
void t4_move_bits(int n);
// The 8 stream bits at the cursor, the next bit in bit 0.
std::uint8_t t4_peek();
// Meaningful once the buffer has been loaded.
void t4_get_position(T4Position* position);
// The file offset just past the data loaded so far (counted like positions); once a decode or
// search has met the end of the data, the end of the data.
std::int32_t t4_loaded_end();

// --- Line decoder ---

// Decodes one line into `line` (t4_line_buffer_size bytes), up to and including the EOL that
// ends it. The first 216 bytes are cleared first; the spare byte is written only by a black
// run that reaches it. Result >= 0: pixels decoded (1728 for a complete line, 0 for an EOL at
// the cursor, never more than 1735).
//   -1  no more data (end of file); every later call gives -1 too
//   -2  eight 0 bits at a code boundary, but not a valid EOL; the cursor is just after the
//       first 1 bit that follows them
//   -3  code error (a make-up code after a make-up code, or a black make-up code then EOL);
//       the cursor is after the offending code
//   -4  the line ran past its end: a run would end at pixel 1736 or later (nothing is written
//       outside the buffer); the cursor is after that run's codes
//   -5  the line's codes ran past the buffered data; the next call goes on
// After an error the line holds the runs decoded so far; t4_find_eol resynchronises.
int t4_decode_line(std::uint8_t* line);

// Decodes one line like t4_decode_line, with the same result, cursor and t4_line_held_codes,
// but paints no pixels: for scans that only need to know where lines are and how they went.
int t4_skip_line();

// The negative results of t4_decode_line, by name.
inline constexpr int t4_end_of_data = -1;
inline constexpr int t4_bad_eol = -2;
inline constexpr int t4_code_error = -3;
inline constexpr int t4_line_too_long = -4;
inline constexpr int t4_past_buffer = -5;

// Whether the bits the last t4_decode_line read, from where it started to where it stopped,
// held a 1 bit before the EOL that ended the line: false for an EOL alone (with or without
// fill before it) and for a -1 with nothing but 0 bits left; true for a line of codes of no
// pixels (white 0) closed by an EOL, for any line that decoded runs, and for a -1 or -5 whose
// cut-off line held any 1 bit before the end of the data (a partial code word included).
// Always true after -2, -3 and -4. Reads nothing from the stream.
bool t4_line_held_codes();

// Moves the cursor just past the next EOL. 0 = found, 1 = the data ended first.
int t4_find_eol();

// Moves the cursor just past the next run of at least five EOLs without fill between them (a
// page end), after the last EOL of the run; the EOL in front of a next page's first line
// belongs to it. Starts at the byte after the cursor's. 0 = found, 1 = the data ended first.
int t4_skip_to_page_end();

// --- Line encoder ---

// Codes one line into `out`: an EOL, the runs, zero fill to a byte boundary. `line` holds the
// t4_line_width - left_margin - right_margin pixels between the margins, from bit 7 of its
// first byte; only the bytes that hold them are read, and nothing in `line` is changed (bits
// of the last byte past the last pixel do not matter). The margins are white. Returns the
// number of bytes written (at most t4_max_encoded_line; 975 for alternating pixels), or -1,
// writing nothing, when a margin is negative or the two add up to more than t4_line_width.
int t4_encode_line(std::uint8_t* out, std::uint8_t* line, int left_margin, int right_margin);
inline constexpr int t4_max_encoded_line = 1024;

// RTC, the end-of-page mark: six EOL codes back to back from a byte boundary (72 bits).
inline constexpr std::uint8_t t4_rtc_bytes[9] = {0x00, 0x08, 0x80, 0x00, 0x08,
                                                 0x80, 0x00, 0x08, 0x80};

// Writes the end-of-page mark, t4_rtc_bytes. Returns the item count of the write: 1 = written,
// 0 = not.
std::size_t t4_write_rtc(std::FILE* stream);
