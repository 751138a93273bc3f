// The TIFF page reader: a page's description from its tags, and its rows through libtiff's
// scanline or tile interface, turned into the codec's bitmap form.
#include "plyfax/formats/tiff_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/formats/tiff_library.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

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

// libtiff's I/O on a TiffReader::File: reads at the file's own offset, so that readers of one
// descriptor on several threads do not share a file position.
tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<TiffReader::File*>(handle);
    const ssize_t n = pread_all_signals(file->fd, buffer, static_cast<std::size_t>(size),
                                        static_cast<off_t>(file->offset));
    if (n > 0) {
        file->offset += static_cast<std::uint64_t>(n);
    }
    return n;
}

tmsize_t no_write(thandle_t, void*, tmsize_t) {
    errno = EBADF;
    return -1;
}

toff_t file_size(thandle_t handle) {
    struct stat st = {};
    return ::fstat(static_cast<TiffReader::File*>(handle)->fd, &st) == 0
               ? static_cast<toff_t>(st.st_size)
               : 0;
}

toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<TiffReader::File*>(handle);
    if (whence == SEEK_SET) {
        file->offset = offset;
    } else if (whence == SEEK_CUR) {
        file->offset += offset;
    } else {
        file->offset = file_size(handle) + offset;
    }
    return file->offset;
}

int close_nothing(thandle_t) {
    return 0;  // the descriptor is the reader's, closed with it
}

int no_map(thandle_t, void**, toff_t*) {
    return 0;
}

void no_unmap(thandle_t, void*, toff_t) {}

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
    const TiffLibrary& tiff = libtiff();
    TiffPageInfo page;
    page.number = number;
    tiff.GetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    tiff.GetField(tif, TIFFTAG_IMAGELENGTH, &page.length);
    tiff.GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits_per_sample);
    tiff.GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples_per_pixel);
    // Fax software leaves Photometric out now and then; its pages are min-is-white.
    if (!tiff.GetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric)) {
        page.photometric = PHOTOMETRIC_MINISWHITE;
    }
    page.tiled = tiff.IsTiled(tif) != 0;

    float x_res = 0;
    float y_res = 0;
    std::uint16_t unit = RESUNIT_INCH;
    const bool has_x = tiff.GetField(tif, TIFFTAG_XRESOLUTION, &x_res) && x_res > 0;
    const bool has_y = tiff.GetField(tif, TIFFTAG_YRESOLUTION, &y_res) && y_res > 0;
    tiff.GetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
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

TiffReader::TiffReader(int fd, const std::string& name, WarningSink warn, bool raw_warnings)
    : warn_(std::move(warn)), raw_warnings_(raw_warnings) {
    const TiffLibrary& tiff = libtiff();  // before the descriptor below is taken
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        throw ToolError(system_message(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw ToolError(S_ISDIR(st.st_mode) ? system_message(EISDIR)
                                            : "not a regular file; a TIFF file is read in place");
    }
    file_.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file_.fd < 0) {
        throw ToolError(system_message(errno));
    }
    TIFFOpenOptions* options = tiff.OpenOptionsAlloc();
    if (options == nullptr) {
        ::close(file_.fd);
        throw ToolError("out of memory");
    }
    tiff.OpenOptionsSetErrorHandlerExtR(options, on_tiff_error, this);
    tiff.OpenOptionsSetWarningHandlerExtR(options, on_tiff_warning, this);
    // Read, not mapped ("m"): a file cut short by another program while it is read gives a
    // read error rather than SIGBUS. libtiff holds one strip's coded bytes at a time, so the
    // memory is that of the largest strip (a fax page is often one strip), not of its rows.
    tif_ = tiff.ClientOpenExt(name.c_str(), "rm", &file_, read_file, no_write, seek_file,
                              close_nothing, file_size, no_map, no_unmap, options);
    tiff.OpenOptionsFree(options);
    if (tif_ == nullptr) {
        ::close(file_.fd);
        throw ToolError("cannot read it as TIFF" + (error_.empty() ? "" : ": " + error_));
    }
    pass_on_errors();
}

TiffReader::~TiffReader() {
    if (tif_ != nullptr) {
        libtiff().Close(tif_);
        ::close(file_.fd);
    }
}

void TiffReader::on_error(const std::string& text) {
    error_ = text;
}

void TiffReader::on_warning(const std::string& text) {
    // libtiff's fax decoders say so when a strip's data ends before its rows do; the rows it
    // gives after that are white rows of its own.
    if (text.rfind("Premature EOF", 0) == 0) {
        data_ended_ = true;
    }
    ++warnings_;
    if (raw_warnings_) {
        warn_(text);
        return;
    }
    warn_about_page(reading_, text);
}

void TiffReader::warn_about_page(int page, const std::string& text) {
    const std::size_t shown = warned_.size();
    if (shown > static_cast<std::size_t>(warnings_shown) || !warned_.insert(text).second) {
        return;
    }
    if (shown < static_cast<std::size_t>(warnings_shown)) {
        warn_("page " + std::to_string(page) + ": " + text);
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
            if (libtiff().LastDirectory(tif_)) {
                return false;
            }
            reading_ = page_.number + 1;
            if (!libtiff().ReadDirectory(tif_)) {
                fail("cannot read the directory of page " + std::to_string(reading_));
            }
        }
        pass_on_errors();
        page_ = describe(tif_, reading_);
        page_.directory = libtiff().CurrentDirOffset(tif_);
        started_ = true;
        // A reduced-resolution copy of a page (a thumbnail) is no page of its own.
        std::uint32_t type = 0;
        if (libtiff().GetField(tif_, TIFFTAG_SUBFILETYPE, &type) != 0 &&
            (type & FILETYPE_REDUCEDIMAGE) != 0) {
            page_.number = reading_ - 1;
            continue;
        }
        page = page_;
        return true;
    }
}

void TiffReader::select_page(const TiffPageInfo& page) {
    reading_ = page.number;
    // By its offset: libtiff finds a directory by its number by walking the chain from the
    // first, which costs each page the reads of all before it.
    if (!libtiff().SetSubDirectory(tif_, page.directory)) {
        fail("cannot read the directory of page " + std::to_string(page.number));
    }
    pass_on_errors();
    page_ = describe(tif_, page.number);
    page_.directory = page.directory;
    started_ = true;
}

std::uint32_t TiffReader::read_rows(const RowCallback& row) {
    const std::string reason = unreadable_reason(page_);
    if (!reason.empty()) {
        throw ToolError(reason);
    }
    reading_ = page_.number;
    data_ended_ = false;
    return page_.tiled ? read_tile_rows(row) : read_strip_rows(row);
}

bool TiffReader::page_ends(std::uint32_t y, const std::uint8_t* line, bool failed,
                           std::uint32_t given, std::uint32_t held, bool& keep_row) {
    const std::string of = std::to_string(y + 1) + " of " + std::to_string(page_.length);
    if (failed) {
        keep_row = false;
        const std::string why = error_.empty() ? "" : " (" + error_ + ")";
        error_.clear();
        warn_about_rows("cannot read row " + of + why + "; the page ends after row " +
                        std::to_string(given + held));
        return true;
    }
    pass_on_errors();
    if (!data_ended_) {
        keep_row = true;
        return false;
    }
    // The row the data ended in is kept when any of it decoded black.
    keep_row = std::any_of(line, line + t4_line_bytes, [](std::uint8_t b) { return b != 0; });
    const std::uint32_t last = keep_row ? given + held + 1 : given;
    warn_about_rows("the data ends in row " + of + "; the page ends after row " +
                    std::to_string(last) + ", with no rows made up past the data");
    return true;
}

void TiffReader::warn_about_rows(const std::string& text) {
    if (raw_warnings_) {
        warn_(text);
    } else {
        warn_("page " + std::to_string(page_.number) + ": " + text);
    }
}

std::uint32_t TiffReader::read_fax_strips(const RowCallback& row) {
    const TiffLibrary& tiff = libtiff();
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t options = 0;
    std::uint16_t fill_order = FILLORDER_MSB2LSB;
    std::uint32_t rows_per_strip = page_.length;
    tiff.GetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    tiff.GetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fill_order);
    tiff.GetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // Group 4 stays with libtiff: its 2-D decoder is as fast as ours.
    if (compression != COMPRESSION_CCITTFAX3 || rows_per_strip == 0 ||
        (tiff.GetField(tif_, TIFFTAG_GROUP3OPTIONS, &options) &&
         (options & (GROUP3OPT_2DENCODING | GROUP3OPT_UNCOMPRESSED)) != 0)) {
        return 0;
    }
    const bool invert = page_.photometric == PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> line(t4_line_buffer_size, 0);
    std::uint32_t given = 0;
    for (tstrip_t strip = 0; given < page_.length; ++strip) {
        const std::uint32_t rows = std::min(rows_per_strip, page_.length - given);
        if (strip >= tiff.NumberOfStrips(tif_) || !decode_fax_strip(strip, rows, fill_order, raw)) {
            return given;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            std::uint8_t* decoded = raw.data() + static_cast<std::size_t>(r) * t4_line_bytes;
            std::copy_n(decoded, t4_line_bytes, line.begin());
            if (invert) {
                for (int i = 0; i < t4_line_bytes; ++i) {
                    line[i] = static_cast<std::uint8_t>(~line[i]);
                }
            }
            row(line.data());
        }
        given += rows;
    }
    return given;
}

bool TiffReader::decode_fax_strip(std::uint32_t strip, std::uint32_t rows, std::uint16_t fill_order,
                                  std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> coded;
    std::size_t size = 0;
    if (!read_raw_strip(strip, fill_order, sizeof t4_rtc_bytes, coded, size)) {
        return false;
    }
    // An RTC after the strip closes its last row with an EOL, as the decoder wants it.
    std::copy(std::begin(t4_rtc_bytes), std::end(t4_rtc_bytes), coded.begin() + size);
    std::FILE* in = fmemopen(coded.data(), coded.size(), "rb");
    if (in == nullptr) {
        return false;
    }
    out.resize(static_cast<std::size_t>(rows) * t4_line_bytes + 1);
    std::uint8_t decoded[t4_line_buffer_size];
    std::uint32_t got = 0;
    bool clean = t4_begin_input(in) == 0;
    // Every row must decode whole: EOLs alone between them (fill, the RTC) are no rows, and
    // anything else leaves the strip to libtiff, which then says what it makes of it.
    for (int n; clean && (n = t4_decode_line(decoded)) != t4_end_of_data;) {
        if (n == t4_line_width && got < rows) {
            std::copy_n(decoded, t4_line_bytes, out.begin() + got * std::size_t{t4_line_bytes});
            ++got;
        } else if (n != 0 || t4_line_held_codes()) {
            clean = false;
        }
    }
    std::fclose(in);
    return clean && got == rows;
}

bool TiffReader::read_raw_strip(std::uint32_t strip, std::uint16_t fill_order, std::size_t extra,
                                std::vector<std::uint8_t>& coded, std::size_t& size) {
    const tmsize_t raw_size = libtiff().RawStripSize(tif_, strip);
    if (raw_size <= 0 || raw_size > (tmsize_t{1} << 30)) {
        return false;
    }
    coded.assign(static_cast<std::size_t>(raw_size) + extra, 0);
    if (libtiff().ReadRawStrip(tif_, strip, coded.data(), raw_size) != raw_size) {
        error_.clear();
        return false;
    }
    if (fill_order == FILLORDER_MSB2LSB) {
        libtiff().ReverseBits(coded.data(), raw_size);
    }
    size = static_cast<std::size_t>(raw_size);
    return true;
}

std::uint32_t TiffReader::read_strip_rows(const RowCallback& row) {
    const tmsize_t size = libtiff().ScanlineSize(tif_);
    if (size != t4_line_bytes) {
        fail("page " + std::to_string(page_.number) + ": unexpected row size " +
             std::to_string(size));
    }
    std::vector<std::uint8_t> line(t4_line_buffer_size, 0);
    const std::vector<std::uint8_t> white(t4_line_buffer_size, 0);
    const bool invert = page_.photometric == PHOTOMETRIC_MINISBLACK;
    // White rows that libtiff warned about are held back until a row after them comes clean:
    // when the data ends just after them, they are libtiff's filling, not the page's.
    std::uint32_t held = 0;
    std::uint32_t given = read_fax_strips(row);
    for (std::uint32_t y = given; y < page_.length; ++y) {
        std::fill(line.begin(), line.end(), invert ? 0xFF : 0);
        const long warnings_before = warnings_;
        const bool failed = libtiff().ReadScanline(tif_, line.data(), y, 0) < 0;
        if (invert) {
            for (int i = 0; i < t4_line_bytes; ++i) {
                line[i] = static_cast<std::uint8_t>(~line[i]);
            }
        }
        bool keep = true;
        if (page_ends(y, line.data(), failed, given, held, keep)) {
            // Rows before a row libtiff could not read are the page's; before the end of the
            // data, only when the row it ended in decoded anything.
            if (keep || failed) {
                for (; held > 0; --held, ++given) {
                    row(const_cast<std::uint8_t*>(white.data()));
                }
            }
            if (keep) {
                row(line.data());
                ++given;
            }
            return given;
        }
        if (warnings_ != warnings_before && std::all_of(line.begin(), line.begin() + t4_line_bytes,
                                                        [](std::uint8_t b) { return b == 0; })) {
            ++held;
            continue;
        }
        for (; held > 0; --held, ++given) {
            row(const_cast<std::uint8_t*>(white.data()));
        }
        row(line.data());
        ++given;
    }
    for (; held > 0; --held, ++given) {
        row(const_cast<std::uint8_t*>(white.data()));
    }
    return given;
}

std::uint32_t TiffReader::read_tile_rows(const RowCallback& row) {
    const TiffLibrary& tiff = libtiff();
    std::uint32_t tile_width = 0;
    std::uint32_t tile_length = 0;
    tiff.GetField(tif_, TIFFTAG_TILEWIDTH, &tile_width);
    tiff.GetField(tif_, TIFFTAG_TILELENGTH, &tile_length);
    const tmsize_t tile_row = tiff.TileRowSize(tif_);
    const tmsize_t tile_size = tiff.TileSize(tif_);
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
            if (tiff.ReadTile(tif_, tile.data(), x, y, 0, 0) < 0) {
                const std::string why = error_.empty() ? "" : " (" + error_ + ")";
                error_.clear();
                warn_about_rows("cannot read the tile at row " + std::to_string(y + 1) +
                                ", pixel " + std::to_string(x + 1) + why +
                                "; the page ends after row " + std::to_string(y));
                return y;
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
    return page_.length;
}

}  // namespace plyfax
