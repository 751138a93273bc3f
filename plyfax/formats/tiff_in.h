// Reading the pages of a TIFF file with libtiff, one directory after another, and the rows of a
// bilevel page in the codec's bitmap form, whatever the page's compression (anything libtiff
// decodes), fill order, photometric sense, and strip or tile layout.
//
// Rows come as t4_line_bytes (216) bytes, the leftmost pixel in bit 7, 1 black and 0 white:
// a min-is-black page is inverted on the way. Only pages of exactly 1728 pixels, one sample of
// one bit, min-is-white or min-is-black, can be read as rows; describe() tells what a page is
// and why it cannot be read, so that a caller can refuse a file before it writes anything.
//
// libtiff's errors and warnings go to handlers of this reader, never to standard error: an
// error becomes the text of the ToolError that the failed call throws, and each warning is
// given once per file to the reader's warning callback (a file often repeats the same one on
// every page), with the number of the page it came from. An error that libtiff reports
// without failing the call is passed on as a warning.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace plyfax {

struct TiffPageInfo {
    int number = 0;               // 1 for the first page; thumbnails are not counted
    std::uint64_t directory = 0;  // the file offset of the page's directory
    std::uint32_t width = 0;
    std::uint32_t length = 0;  // rows
    std::uint16_t bits_per_sample = 1;
    std::uint16_t samples_per_pixel = 1;
    std::uint16_t photometric = 0;  // PHOTOMETRIC_*
    bool tiled = false;
    // Rows per inch from YResolution and ResolutionUnit (inch or centimetre). With no unit, the
    // two resolutions give only the pixels' shape: a page 1728 pixels wide is then taken to be
    // fax_pixels_per_inch across, and the rows per inch follow from YResolution / XResolution.
    // 0 when the page does not say.
    double lines_per_inch = 0;
    // Pixels per inch across, worked out the same way; 0 when the page does not say.
    double pixels_per_inch = 0;
    // XResolution / YResolution in any unit: 1 for square pixels, about 2 for Normal fax
    // pages; 0 when the page does not give both.
    double row_shape = 0;
};

// Why a page cannot be read as fax rows: an empty text when it can.
std::string unreadable_reason(const TiffPageInfo& page);

class TiffReader {
  public:
    using WarningSink = std::function<void(const std::string&)>;
    using RowCallback = std::function<void(std::uint8_t*)>;

    // Reads the TIFF file open on `fd` (a regular file; plyfax's Input gives one for a pipe)
    // from its first byte. The descriptor stays the caller's: the reader keeps a duplicate,
    // which it reads at offsets of its own (pread), so that several readers of one file can
    // work at once on different threads. `name` is the file's name for libtiff. Reads the first
    // directory. Throws ToolError, without the file's name: the system's message for a
    // directory or a file that cannot be read, libtiff's when it is not a TIFF file or its
    // first directory cannot be read. With `raw_warnings`, every warning goes to `warn` as
    // libtiff gave it, without the page and without leaving out repeats (see warn_about_page).
    TiffReader(int fd, const std::string& name, WarningSink warn, bool raw_warnings = false);
    ~TiffReader();
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // Steps to the next page and describes it: the first call gives page 1. False after the
    // last page. Throws ToolError when a directory cannot be read.
    bool next_page(TiffPageInfo& page);

    // Steps to `page`, which next_page gave (of this reader or another of the same file).
    // Throws ToolError when its directory cannot be read.
    void select_page(const TiffPageInfo& page);

    // Reads the rows of the page next_page or select_page gave last, in order, calling `row`
    // with each (t4_line_bytes bytes of the reader's, valid during the call), and returns how
    // many it gave. A page whose data libtiff cannot decode to its end, or whose data ends
    // before its ImageLength, ends after its last row that decoded, with a warning that names
    // the page and the row: no rows are made up past the data. Throws ToolError when the page
    // cannot be read as rows at all.
    std::uint32_t read_rows(const RowCallback& row);

    // Tells a warning of page `page` as the reader tells its own: once per file, the first
    // warnings_shown of them.
    void warn_about_page(int page, const std::string& text);

    // The reader's own descriptor of the file, for further readers of it.
    int descriptor() const { return file_.fd; }

    // For libtiff's handlers.
    void on_error(const std::string& text);
    void on_warning(const std::string& text);

    // libtiff's reads and seeks, at the reader's own offset.
    struct File {
        int fd = -1;
        std::uint64_t offset = 0;
    };

  private:
    std::uint32_t read_strip_rows(const RowCallback& row);
    // The rows of a page of Group 3 1-D strips, decoded by the codec of faxdata/t4.h, which is
    // faster than libtiff's: strip by strip from the first, as long as every row of a strip
    // decodes whole. Returns the rows given; libtiff reads the rest, and says what it makes of
    // the strip where ours stopped.
    std::uint32_t read_fax_strips(const RowCallback& row);
    bool read_raw_strip(std::uint32_t strip, std::uint16_t fill_order, std::size_t extra,
                        std::vector<std::uint8_t>& coded, std::size_t& size);
    bool decode_fax_strip(std::uint32_t strip, std::uint32_t rows, std::uint16_t fill_order,
                          std::vector<std::uint8_t>& out);

    std::uint32_t read_tile_rows(const RowCallback& row);
    // After reading row `row` (`given` rows given before it, `held` white ones held back): true,
    // after telling so, when the page ends there; `keep_row` says whether the row and the held
    // ones are still part of it.
    bool page_ends(std::uint32_t row, const std::uint8_t* line, bool failed, std::uint32_t given,
                   std::uint32_t held, bool& keep_row);
    void warn_about_rows(const std::string& text);  // a warning of this reader's about the page
    [[noreturn]] void fail(const std::string& what);
    void pass_on_errors();  // an error text left from a call that did not fail

    TIFF* tif_ = nullptr;
    File file_;
    WarningSink warn_;
    bool raw_warnings_ = false;
    bool data_ended_ = false;  // libtiff met the end of a strip's data inside the page
    long warnings_ = 0;        // libtiff's warnings so far
    TiffPageInfo page_;
    int reading_ = 1;  // the page whose directory or rows libtiff is reading
    bool started_ = false;
    std::string error_;
    std::set<std::string> warned_;
};

}  // namespace plyfax
