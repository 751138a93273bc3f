// Writing a multi-page TIFF Class F file with libtiff: one directory per page, one strip per
// page holding the page's T.4 data as it stands in the fax data file.
//
// Tags per page: NewSubfileType page, ImageWidth 1728, ImageLength = the page's rows,
// BitsPerSample 1, Compression 3 (CCITT Group 3), T4Options 0 (one-dimensional, no fill
// alignment), Photometric 0 (0 is white), FillOrder 2 (the first bit of a byte is bit 0),
// XResolution 204 and YResolution 98 (Normal) or 196 (Fine) per inch, RowsPerStrip = ImageLength,
// PageNumber, and BadFaxLines / ConsecutiveBadFaxLines / CleanFaxData (2 = unclean) when the
// page has bad lines; Software and DateTime when given.
//
// Group 4: Compression 4 (T.6) and FillOrder 1, the strip holding data coded beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
    // `g4`: the data given is Group 4 (first bit in bit 7); else the page's T.4 data as it
    // stands in the fax data file. `software` and `date` (a TIFF DateTime) are set on every
    // page when not empty.
    TiffWriter(int fd, const std::string& name, bool fine, bool g4 = false,
               std::string software = "", std::string date = "");
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // A page is its tags, then its data (T.4 without the RTC, or T.6) in pieces of any size,
    // in order, then its end; the pieces go to the page's one strip as they come, so a page of
    // any length needs no more memory than a piece. Each throws ToolError with libtiff's
    // message.
    void begin_page(const TiffPage& page);
    void add_data(const std::uint8_t* data, std::size_t size);
    void end_page();
    void close();  // writes the last directory out; throws ToolError

  private:
    [[noreturn]] void fail(const char* what);

    TIFF* tif_ = nullptr;
    bool fine_;
    bool g4_;
    std::string software_;
    std::string date_;
};

}  // namespace plyfax
