// The page index of a fax data file: its pages' byte extents and line counts, and an account of
// every line that failed to decode, from one sequential pass of the page reader of
// faxdata/t4_pages.h, which says what a page and a line are. It reads nothing twice and never
// seeks, so a pipe gives the same answer as a file; every offset is a file offset, counted from
// the file's first byte.
//
// Lines: each line of the reader is a row, a failed one too, holding what decoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"

namespace plyfax {

// The kinds of bad line; the first four are the decoder's results -2 to -5.
enum class BadLine : std::uint8_t {
    bad_eol,       // -2: eight 0 bits at a code boundary that are not an EOL
    code_error,    // -3: a make-up code after a make-up code, or a black make-up code then EOL
    too_long,      // -4: the runs go past the end of the line
    overrun,       // -5: the line's codes run past the buffered data
    wrong_length,  // a line that ends at an EOL with fewer or more than 1728 pixels
    cut_off,       // the data ends inside the line (no EOL after it)
};
inline constexpr int bad_line_kinds = 6;
extern const char* const bad_line_names[bad_line_kinds];

struct BadLineCount {
    std::array<long, bad_line_kinds> by_kind = {};
    long total = 0;
    long first_offset = -1;  // file offset of the first bad line's first byte; -1 = none

    void add(BadLine kind, long offset);
};

// One page of the index: about 140 bytes, whatever the page's length.
struct PageSummary {
    long lines = 0;
    bool finished = false;          // ended by an RTC
    std::uint8_t leading_eols = 0;  // EOLs alone before its first line (0 to 5)
    // Bits of the page that stand in the byte before data_start, after the end of the RTC
    // before it (0 to 7): 0 unless that RTC ends inside a byte, which this format never does.
    std::uint8_t lead_bits = 0;
    long data_start = 0;      // file offsets of the page's data: its first byte ...
    long data_end = 0;        // ... and the byte after its last, the RTC not included
    long end = 0;             // the byte after the page's RTC; data_end when it has none
    long first_line_bit = 0;  // file offset in bits of its first line's first bit
    // The bits just after the first two EOLs before its first line; -1 where there are fewer.
    std::array<long, 2> leading_eol_ends = {-1, -1};
    long longest_bad_run = 0;  // the most bad lines in a row
    BadLineCount bad;
};

// What became of one row.
struct LineReport {
    bool bad = false;
    BadLine kind = BadLine::bad_eol;  // when bad
    long offset = 0;                  // file offset of the line's first byte
    // The byte after the line: where the EOL that closes it begins, rounded up to a byte (fill
    // before that EOL stays with the line), or the end of the data for a line followed by
    // nothing but zero bits; -1 when the data ends inside the line. Cutting the data there and
    // appending an RTC ends the page after this line.
    long end_offset = -1;
};

struct FaxScan {
    FaxInfo info = {};
    long header_bytes = 0;  // bytes of the header read: 16, or fewer for a short file
    long data_bytes = 0;    // page-data bytes: all that followed the header
    std::vector<PageSummary> pages;
    BadLineCount bad;  // over all pages
    bool unfinished() const { return !pages.empty() && !pages.back().finished; }
};

// The offsets of the codec's interface for plyjoin are signed 32-bit, and so are those of the
// fax data files it writes: a file whose data reaches past this offset is not walked.
inline constexpr long fax_offset_limit = 0x7FFFFFFFL;

// Receives the rows of the pages it asks for.
class RowSink {
  public:
    virtual ~RowSink() = default;
    // Page `number` (1 for the first) begins; true: send its rows.
    virtual bool begin_page(int number) = 0;
    // One row of t4_line_bytes bytes in the codec's bitmap form.
    virtual void row(const std::uint8_t* line, const LineReport& report) = 0;
    // The page has ended; false stops the walk.
    virtual bool end_page(const PageSummary& page) = 0;
};

// Reads the header of `stream` (open for binary reading, standing at the file's first byte; a
// pipe will do) and, when it is fax data, walks all its pages. `sink` may be null. Throws
// ToolError on a read error, when the codec has no memory, or for page data past the codec's
// 2 GiB of offsets; a file that is not fax data comes back with info.is_fax 0 and no pages.
// `header_bytes` of the result tells how much of a header there was.
FaxScan scan_fax(std::FILE* stream, RowSink* sink);

// For the commands that need pages: throws ToolError when `scan` found no fax data, or no page
// in it.
void require_pages(const FaxScan& scan);

// What a walk found out about its own reading: enough for a caller that walks a file from
// several page boundaries at once to tell whether a walk could have gone otherwise than the
// walk from the file's start would have at the same place.
struct WalkCheck {
    // A result might have been another with the reader's window of the file elsewhere
    // (T4PageReader::window_dependent).
    bool window_dependent = false;
    long stopped_at = -1;  // the bit just after the RTC where the sink stopped the walk; -1 = not
};

// A source of the page data of one file (T4Read of faxdata/t4_pages.h); plyfax's own readers
// set errno when they give -1.
using PageSource = std::function<std::ptrdiff_t(std::uint8_t* buffer, std::size_t size)>;

// The walk of scan_fax over `source`, whose first byte is file offset `start` of a file's page
// data: `start` must be a page boundary, the end of the header or just after an RTC. Pages are
// numbered from 1 again, offsets are the file's, and data_bytes counts from `start`. A walk
// from the end of the header is scan_fax's walk, however it goes; from a later boundary it is
// the same as scan_fax's from there on when WalkCheck shows no window dependence. The info of
// the result says only that this is fax data. Throws as scan_fax does.
FaxScan scan_pages_from(const PageSource& source, long start, RowSink* sink, WalkCheck& check);

}  // namespace plyfax
