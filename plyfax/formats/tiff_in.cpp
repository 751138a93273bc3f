// The TIFF page reader: a page's description from its tags, and its rows through libtiff's
// scanline or tile interface, turned into the codec's bitmap form.
#include "plyfax/formats/tiff_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// A damaged page can make libtiff warn on every row; past this many, the rest are counted.
constexpr int warnings_shown = 20;

constexpr std::uint32_t max_tile_rows = 65536;
constexpr tmsize_t max_tile_bytes = tmsize_t{16} << 20;

std::string format_message(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// The handlers leave out libtiff's module: a function name of its own, or the file's name,
// which the caller puts in front of every message anyway.
int on_tiff_error(TIFF*, void* reader, const char*, const char* format, va_list args) {
    static_cast<TiffReader*>(reader)->on_error(format_message(format, args));
    return 1;  // handled: libtiff's global handler (standard error) is not called
}

int on_tiff_warning(TIFF*, void* reader, const char*, const char* format, va_list args) {
    static_cast<TiffReader*>(reader)->on_warning(format_message(format, args));
    return 1;
}

const char* photometric_name(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_RGB:
            return "RGB colour";
        case PHOTOMETRIC_PALETTE:
            return "palette colour";
        case PHOTOMETRIC_MASK:
            return "a transparency mask";
        case PHOTOMETRIC_SEPARATED:
            return "separated colour (CMYK)";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr colour";
        default:
            return "a colour space other than black and white";
    }
}

TiffPageInfo describe(TIFF* tif, int number) {
    TiffPageInfo page;
    page.number = number;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits_per_sample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples_per_pixel);
    // Fax software leaves Photometric out now and then; its pages are min-is-white.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric)) {
        page.photometric = PHOTOMETRIC_MINISWHITE;
    }
    page.tiled = TIFFIsTiled(tif) != 0;

    float x_res = 0;
    float y_res = 0;
    std::uint16_t unit = RESUNIT_INCH;
    const bool has_x = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_res) && x_res > 0;
    const bool has_y = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y_res) && y_res > 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (has_x && has_y) {
        page.row_shape = static_cast<double>(x_res) / y_res;
    }
    if (unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) {
        const double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        page.lines_per_inch = has_y ? y_res * per_inch : 0;
        page.pixels_per_inch = has_x ? x_res * per_inch : 0;
    } else if (unit == RESUNIT_NONE && has_x && has_y && page.width == fax_line_pixels) {
        page.pixels_per_inch = fax_pixels_per_inch;
        page.lines_per_inch = fax_pixels_per_inch * static_cast<double>(y_res) / x_res;
    }
    return page;
}

}  // namespace

std::string unreadable_reason(const TiffPageInfo& page) {
    const std::string name = "page " + std::to_string(page.number);
    if (page.bits_per_sample != 1 || page.samples_per_pixel != 1) {
        return name + " is not black and white: it has " + std::to_string(page.samples_per_pixel) +
               (page.samples_per_pixel == 1 ? " sample" : " samples") + " of " +
               std::to_string(page.bits_per_sample) +
               (page.bits_per_sample == 1 ? " bit" : " bits") +
               " per pixel, and a fax page has one sample of one bit";
    }
    if (page.photometric != PHOTOMETRIC_MINISWHITE && page.photometric != PHOTOMETRIC_MINISBLACK) {
        return name + " is in " + photometric_name(page.photometric) +
               ", not black and white (min-is-white or min-is-black)";
    }
    if (page.width != static_cast<std::uint32_t>(fax_line_pixels)) {
        return name + " is " + std::to_string(page.width) + " pixels wide; a fax page is " +
               std::to_string(fax_line_pixels);
    }
    if (page.length == 0) {
        return name + " has no rows";
    }
    return "";
}

TiffReader::TiffReader(int fd, const std::string& name, WarningSink warn) : warn_(std::move(warn)) {
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        throw ToolError(system_message(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw ToolError(S_ISDIR(st.st_mode) ? system_message(EISDIR)
                                            : "not a regular file; a TIFF file is read in place");
    }
    // libtiff reads the header from where the descriptor stands: its start, for every pass.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) {
        const int error = errno;
        if (own >= 0) {
            ::close(own);
        }
        throw ToolError(system_message(error));
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        ::close(own);
        throw ToolError("out of memory");
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, on_tiff_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, this);
    // Read, not mapped ("m"): a file cut short by another program while it is read gives a
    // read error rather than SIGBUS. libtiff holds one strip's coded bytes at a time, so the
    // memory is that of the largest strip (a fax page is often one strip), not of its rows.
    tif_ = TIFFFdOpenExt(own, name.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (tif_ == nullptr) {
        ::close(own);  // libtiff closes the descriptor only once it has opened the file
        throw ToolError("cannot read it as TIFF" + (error_.empty() ? "" : ": " + error_));
    }
    pass_on_errors();
}

TiffReader::~TiffReader() {
    if (tif_ != nullptr) {
        TIFFClose(tif_);
    }
}

void TiffReader::on_error(const std::string& text) {
    error_ = text;
}

void TiffReader::on_warning(const std::string& text) {
    const std::size_t shown = warned_.size();
    if (shown > static_cast<std::size_t>(warnings_shown) || !warned_.insert(text).second) {
        return;
    }
    if (shown < static_cast<std::size_t>(warnings_shown)) {
        warn_("page " + std::to_string(reading_) + ": " + text);
    } else {
        warn_("further warnings from the TIFF library are not shown");
    }
}

void TiffReader::pass_on_errors() {
    if (!error_.empty()) {
        on_warning(error_);
        error_.clear();
    }
}

void TiffReader::fail(const std::string& what) {
    std::string text = what + (error_.empty() ? "" : ": " + error_);
    error_.clear();
    throw ToolError(text);
}

bool TiffReader::next_page(TiffPageInfo& page) {
    for (;;) {
        if (started_) {
            if (TIFFLastDirectory(tif_)) {
                return false;
            }
            reading_ = page_.number + 1;
            if (!TIFFReadDirectory(tif_)) {
                fail("cannot read the directory of page " + std::to_string(reading_));
            }
        }
        pass_on_errors();
        page_ = describe(tif_, reading_);
        started_ = true;
        // A reduced-resolution copy of a page (a thumbnail) is no page of its own.
        std::uint32_t type = 0;
        if (TIFFGetField(tif_, TIFFTAG_SUBFILETYPE, &type) != 0 &&
            (type & FILETYPE_REDUCEDIMAGE) != 0) {
            page_.number = reading_ - 1;
            continue;
        }
        page = page_;
        return true;
    }
}

void TiffReader::read_rows(const RowCallback& row) {
    const std::string reason = unreadable_reason(page_);
    if (!reason.empty()) {
        throw ToolError(reason);
    }
    if (page_.tiled) {
        read_tile_rows(row);
    } else {
        read_strip_rows(row);
    }
}

void TiffReader::read_strip_rows(const RowCallback& row) {
    const tmsize_t size = TIFFScanlineSize(tif_);
    if (size != t4_line_bytes) {
        fail("page " + std::to_string(page_.number) + ": unexpected row size " +
             std::to_string(size));
    }
    std::vector<std::uint8_t> line(t4_line_buffer_size, 0);
    const bool invert = page_.photometric == PHOTOMETRIC_MINISBLACK;
    for (std::uint32_t y = 0; y < page_.length; ++y) {
        if (TIFFReadScanline(tif_, line.data(), y, 0) < 0) {
            fail("page " + std::to_string(page_.number) + ": cannot read row " +
                 std::to_string(y + 1) + " of " + std::to_string(page_.length));
        }
        pass_on_errors();
        if (invert) {
            for (int i = 0; i < t4_line_bytes; ++i) {
                line[i] = static_cast<std::uint8_t>(~line[i]);
            }
        }
        row(line.data());
    }
}

void TiffReader::read_tile_rows(const RowCallback& row) {
    std::uint32_t tile_width = 0;
    std::uint32_t tile_length = 0;
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tile_length);
    const tmsize_t tile_row = TIFFTileRowSize(tif_);
    const tmsize_t tile_size = TIFFTileSize(tif_);
    // TIFF tiles are a multiple of 16 pixels wide, so each starts on a byte of the row.
    if (tile_width == 0 || tile_width % 16 != 0 || tile_length == 0 ||
        tile_row != static_cast<tmsize_t>(tile_width / 8) ||
        tile_size != tile_row * static_cast<tmsize_t>(tile_length)) {
        fail("page " + std::to_string(page_.number) + ": unexpected tile size " +
             std::to_string(tile_width) + " x " + std::to_string(tile_length));
    }
    // libtiff decodes a whole tile at a time, and a band of tiles is held: a file may claim
    // tiles of any size, but no page needs them larger than this.
    if (tile_length > max_tile_rows || tile_size > max_tile_bytes) {
        throw ToolError("page " + std::to_string(page_.number) + ": its tiles of " +
                        std::to_string(tile_width) + " x " + std::to_string(tile_length) +
                        " pixels are larger than plyfax reads (" + std::to_string(max_tile_rows) +
                        " rows and " + std::to_string(max_tile_bytes >> 20) + " MiB a tile)");
    }
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
    std::vector<std::uint8_t> band(static_cast<std::size_t>(tile_length) * t4_line_bytes + 1);
    const bool invert = page_.photometric == PHOTOMETRIC_MINISBLACK;
    for (std::uint32_t y = 0; y < page_.length; y += tile_length) {
        const std::uint32_t rows = std::min(tile_length, page_.length - y);
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(fax_line_pixels);
             x += tile_width) {
            if (TIFFReadTile(tif_, tile.data(), x, y, 0, 0) < 0) {
                fail("page " + std::to_string(page_.number) + ": cannot read the tile at row " +
                     std::to_string(y + 1) + ", pixel " + std::to_string(x + 1));
            }
            pass_on_errors();
            const std::size_t bytes = std::min<std::size_t>(tile_width / 8, t4_line_bytes - x / 8);
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::copy_n(tile.data() + r * static_cast<std::size_t>(tile_row), bytes,
                            band.data() + r * static_cast<std::size_t>(t4_line_bytes) + x / 8);
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* line = band.data() + r * static_cast<std::size_t>(t4_line_bytes);
            if (invert) {
                for (int i = 0; i < t4_line_bytes; ++i) {
                    line[i] = static_cast<std::uint8_t>(~line[i]);
                }
            }
            row(line);
        }
    }
}

}  // namespace plyfax
