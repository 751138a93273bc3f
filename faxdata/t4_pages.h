// The page reader: the lines and pages of T.4 page data, with the bit extent of each, from any
// source of bytes (a file read at offsets, a pipe, memory), in either bit order. It decodes
// with the line decoder of t4.h but keeps a decoder input of its own, so readers can stand
// side by side on one thread or on several, and beside the codec's own input.
//
// Pages. A page ends at an RTC: six EOL codes with no line between them (ITU-T T.4); the EOL
// that ends a page's last line is the RTC's first. Fill (zero bits) may stand before any of the
// six, as T.4 allows before every EOL, so the RTC is found among the decoded EOLs, not as a
// byte pattern: coders that pad every EOL to a byte boundary, or that align nothing, write RTCs
// of other bytes than ours, and a reader that looked for one byte pattern would run their pages
// together. A page begins with its first line (EOLs alone before it belong to no line); six
// EOLs alone with no line before them end no page. Data after the last RTC that holds a line is
// an unfinished page; EOLs and fill alone after it are no page. A run of fewer than six EOLs
// is a set of empty lines and gives no rows.
//
// Lines. Each decode that yields pixels is a line. A line that fails (a bad EOL, a code error,
// runs past the line's end, codes past the decoder's window, a pixel count other than 1728, or
// data that ends inside the line) is a line too, holding what decoded, and the reader goes on
// after the next EOL.
//
// Offsets count from the source's first byte, which has the offset given to the reader; bit
// offsets are byte offset * 8 + the bit's place in the byte in transmission order (for an MSB
// first source, bit 7 is place 0). Faults are results: a failed read ends the data and is told
// by read_failed(); the reader throws nothing but std::bad_alloc from its constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "faxdata/t4.h"

enum class T4BitOrder : std::uint8_t {
    lsb_first,  // the first bit of each byte is bit 0: fax data files, TIFF FillOrder 2
    msb_first,  // the first bit is bit 7: raw G3 from most other fax software
};

// A source of bytes: fills up to `size` bytes at `buffer` and returns how many it gave, 0 at
// the end of the data, or -1 on a read error (which ends the data; errno is the caller's to
// keep). A short read does not end the data.
using T4Read = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t size)>;

enum class T4LineKind : std::uint8_t {
    whole,         // 1728 pixels, closed by an EOL
    bad_eol,       // t4_bad_eol
    code_error,    // t4_code_error
    too_long,      // t4_line_too_long
    overrun,       // t4_past_buffer: the codes ran past the decoder's window
    wrong_length,  // closed by an EOL, with fewer or more than 1728 pixels
    cut_off,       // the data ends inside the line
};

struct T4Line {
    T4LineKind kind = T4LineKind::whole;
    int pixels = 0;              // pixels decoded, for whole and wrong_length lines
    std::int64_t first_bit = 0;  // its first bit: just after the EOL before it
    // The byte after the line: where the EOL that closes it begins, rounded up to a byte (fill
    // before that EOL stays with the line), or the end of the data for a line followed by
    // nothing but zero bits; -1 when the data ends inside the line.
    std::int64_t end = -1;
    // The line's result might have been another had the decoder's window of the data lain
    // elsewhere (see t4_window_independent_bytes).
    bool window_dependent = false;
};

struct T4Page {
    std::int64_t start_bit = 0;       // just after the RTC before it, or where reading began
    std::int64_t first_line_bit = 0;  // its first line's first bit
    int leading_eols = 0;             // EOLs alone between start_bit and the first line
    // The bit just after each of the first two of those EOLs; -1 where there are fewer.
    std::int64_t leading_eol_ends[2] = {-1, -1};
    std::int64_t data_end = 0;  // byte after its data: the RTC's first EOL begins in it or after
    std::int64_t end = 0;       // byte after its RTC; data_end when unfinished
    std::int64_t end_bit = 0;   // bit after its RTC; data_end * 8 when unfinished
    bool finished = false;      // ended by an RTC
};

enum class T4Event : std::uint8_t {
    line,         // line() is the next line of the open page
    page_end,     // page() is the page just ended: by an RTC, or unfinished at the data's end
    end_of_data,  // nothing follows; every later call says so again
};

class T4PageReader {
  public:
    // Reads `read`, whose first byte has file offset `offset`, a place where a page may begin.
    T4PageReader(T4Read read, std::int64_t offset, T4BitOrder order = T4BitOrder::lsb_first);
    // Reads `data`, which must outlive the reader.
    T4PageReader(std::span<const std::uint8_t> data, std::int64_t offset,
                 T4BitOrder order = T4BitOrder::lsb_first);
    ~T4PageReader();
    T4PageReader(const T4PageReader&) = delete;
    T4PageReader& operator=(const T4PageReader&) = delete;

    // The next line or page end. A line's pixels go to `line` (t4_line_buffer_size bytes, as
    // t4_decode_line writes them) when it is not null; with null, nothing is painted and the
    // results are the same.
    T4Event next(std::uint8_t* line);
    // next(nullptr) with the whole lines (T4LineKind::whole) passed over: each adds 1 to
    // `whole` instead of being told, and the event returned is the first that is not one.
    // page() is the page that those lines are of, from its first whole line on (page_open()
    // then holds). For a walk that wants of a whole line only that it was one; the results are
    // those of next(nullptr), and cost less for each line.
    T4Event next_past_whole_lines(long& whole);

    const T4Line& line() const;  // after T4Event::line
    const T4Page& page() const;  // after T4Event::page_end
    bool page_open() const;      // a line has been given whose page has not ended
    // After T4Event::end_of_data: the offset just past the data read.
    std::int64_t data_end() const;
    bool read_failed() const;  // the source gave -1
    // Whether any result so far might have been another with the window elsewhere.
    bool window_dependent() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Copying page data from a bit onward in whole bytes: a page's data as a reader of T.4 wants it
// standing alone, with a whole EOL (fill before it) in front of its first line. The bits from
// `first_bit` on keep their places within their bytes: the copy takes `zero_bytes` zero bytes,
// then the byte at `from` with the bits before first_bit replaced by the EOL's end, then the
// bytes after it as they are.
struct T4AlignedStart {
    std::int64_t from = 0;       // the first byte taken from the data
    int zero_bytes = 0;          // 0 bytes in front of it (1 or 2)
    std::uint8_t keep_mask = 0;  // the bits of the byte at `from` that are the data's (LSB first)
    std::uint8_t eol_bit = 0;    // the bit set in it: the EOL's closing 1
};
// The start of a copy whose first line begins at `first_bit` (LSB-first order).
T4AlignedStart t4_aligned_start(std::int64_t first_bit);

// Guesses of where pages begin, for readers that start at several pages at once: just after
// each RTC in the form our encoder writes (t4_rtc_bytes), found as a byte pattern. Only a page
// reader started there can tell whether a page begins there (an RTC of another coder's form is
// not found, and bytes of a line may look like one). Appends to `ends` the offset in `data` just
// past each pattern, and returns how many bytes at the end of `data` may begin a pattern that
// the bytes after them end: they go in front of the next search's data (t4_guess_overlap at
// most).
inline constexpr std::size_t t4_guess_overlap = sizeof t4_rtc_bytes - 1;
std::size_t t4_guess_page_starts(std::span<const std::uint8_t> data,
                                 std::vector<std::size_t>& ends);
