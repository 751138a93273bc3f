// Writing a multi-page TIFF Class F file with libtiff: one directory per page, one strip per
// page holding the page's T.4 data exactly as it stands in the fax data file.
//
// Tags per page: NewSubfileType page, ImageWidth 1728, ImageLength = the page's rows,
// BitsPerSample 1, Compression 3 (CCITT Group 3), T4Options 0 (one-dimensional, no fill
// alignment), Photometric 0 (0 is white), FillOrder 2 (the first bit of a byte is bit 0),
// XResolution 204 and YResolution 98 (Normal) or 196 (Fine) per inch, RowsPerStrip = ImageLength,
// PageNumber, and BadFaxLines / ConsecutiveBadFaxLines / CleanFaxData (2 = unclean) when the
// page has bad lines; Software and DateTime when given.
//
// Group 4: Compression 4 (T.6), FillOrder 1, and the page's rows coded by libtiff's encoder,
// one strip a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "faxdata/t4.h"

typedef struct tiff TIFF;

namespace plyfax {

struct TiffPage {
    long rows;
    long bad_lines;
    long longest_bad_run;  // the most bad lines one after another
    int number;            // 1 for the first
    int count;             // pages in the file
};

class TiffWriter {
  public:
    // Takes over `fd` (a new, empty file); libtiff closes it in close() or the destructor.
    // `g4`: every page coded from its rows as Group 4, given by add_row; else the page data
    // goes in as it is, given by add_data. `software` and `date` (a TIFF DateTime) are set on
    // every page when not empty.
    TiffWriter(int fd, const std::string& name, bool fine, bool g4 = false,
               std::string software = "", std::string date = "");
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // A page is its tags, then its T.4 data without the RTC in pieces of any size, in order,
    // then its end; the pieces go to the page's one strip as they come, so a page of any
    // length needs no more memory than a piece. Each throws ToolError with libtiff's message.
    void begin_page(const TiffPage& page);
    void add_data(const std::uint8_t* data, std::size_t size);
    // Group 4: one row of t4_line_bytes bytes in the codec's bitmap form (1 black).
    void add_row(const std::uint8_t* line);
    void end_page();
    void close();  // writes the last directory out; throws ToolError

  private:
    [[noreturn]] void fail(const char* what);

    TIFF* tif_ = nullptr;
    bool fine_;
    bool g4_;
    std::string software_;
    std::string date_;
    std::uint32_t row_ = 0;
    std::uint8_t line_[t4_line_bytes] = {};
};

}  // namespace plyfax
