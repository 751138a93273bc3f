// The TIFF Class F writer: tags for a fax page and raw strips, so that the page data goes into
// the file without being decoded and coded again.
#include "plyfax/formats/tiff_out.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "faxdata/fax_header.h"
#include "plyfax/formats/tiff_library.h"
#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// libtiff reports through a global handler; the last message is kept for the ToolError.
// Per thread: TIFF files may be written on several at once.
thread_local std::string last_tiff_error;

void keep_tiff_error(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    last_tiff_error = module != nullptr ? std::string(module) + ": " + text : text;
}

}  // namespace

TiffWriter::TiffWriter(int fd, const std::string& name, bool fine, bool g4, std::string software,
                       std::string date)
    : fine_(fine), g4_(g4), software_(std::move(software)), date_(std::move(date)) {
    const TiffLibrary& tiff = libtiff();
    // Set once: writers on several threads would race on libtiff's global handler.
    static const bool handlers_set = [&tiff] {
        tiff.SetErrorHandler(keep_tiff_error);
        tiff.SetWarningHandler(nullptr);
        return true;
    }();
    static_cast<void>(handlers_set);
    last_tiff_error.clear();
    tif_ = tiff.FdOpen(fd, name.c_str(), "w");
    if (tif_ == nullptr) {
        fail("cannot start the TIFF file");
    }
}

TiffWriter::~TiffWriter() {
    if (tif_ != nullptr) {
        libtiff().Close(tif_);
    }
}

void TiffWriter::fail(const char* what) {
    throw OutputError(std::string(what) + (last_tiff_error.empty() ? "" : ": " + last_tiff_error));
}

void TiffWriter::begin_page(const TiffPage& page) {
    const TiffLibrary& tiff = libtiff();
    const auto rows = static_cast<std::uint32_t>(page.rows);
    bool ok =
        tiff.SetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
        tiff.SetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(fax_line_pixels)) &&
        tiff.SetField(tif_, TIFFTAG_IMAGELENGTH, rows) &&
        tiff.SetField(tif_, TIFFTAG_BITSPERSAMPLE, 1) &&
        tiff.SetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1) &&
        tiff.SetField(tif_, TIFFTAG_COMPRESSION,
                      g4_ ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3) &&
        (g4_ || tiff.SetField(tif_, TIFFTAG_GROUP3OPTIONS, 0)) &&
        tiff.SetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
        tiff.SetField(tif_, TIFFTAG_FILLORDER, g4_ ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB) &&
        tiff.SetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        tiff.SetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        tiff.SetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(fax_pixels_per_inch)) &&
        tiff.SetField(tif_, TIFFTAG_YRESOLUTION,
                      static_cast<float>(fax_lines_per_inch[fine_ ? 1 : 0])) &&
        tiff.SetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
        tiff.SetField(tif_, TIFFTAG_ROWSPERSTRIP, rows) &&
        // PageNumber is two 16-bit values; a longer file keeps the page order alone.
        tiff.SetField(tif_, TIFFTAG_PAGENUMBER,
                      static_cast<std::uint16_t>(std::min(page.number - 1, 0xFFFF)),
                      static_cast<std::uint16_t>(std::min(page.count, 0xFFFF)));
    if (ok && !software_.empty()) {
        ok = tiff.SetField(tif_, TIFFTAG_SOFTWARE, software_.c_str());
    }
    if (ok && !date_.empty()) {
        ok = tiff.SetField(tif_, TIFFTAG_DATETIME, date_.c_str());
    }
    if (ok && page.bad_lines > 0) {
        ok = tiff.SetField(tif_, TIFFTAG_BADFAXLINES, static_cast<std::uint32_t>(page.bad_lines)) &&
             tiff.SetField(tif_, TIFFTAG_CONSECUTIVEBADFAXLINES,
                           static_cast<std::uint32_t>(page.longest_bad_run)) &&
             tiff.SetField(tif_, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_UNCLEAN);
    }
    if (!ok) {
        fail("cannot set the TIFF tags");
    }
}

void TiffWriter::add_data(const std::uint8_t* data, std::size_t size) {
    // Raw writes to the strip being written go on where the last one ended.
    if (libtiff().WriteRawStrip(tif_, 0, const_cast<std::uint8_t*>(data),
                                static_cast<tmsize_t>(size)) < 0) {
        fail("cannot write the TIFF strip");
    }
}

void TiffWriter::end_page() {
    if (!libtiff().WriteDirectory(tif_)) {
        fail("cannot write the TIFF directory");
    }
}

void TiffWriter::close() {
    // TIFFClose reports nothing; a flush first tells whether the file is whole.
    bool ok = libtiff().Flush(tif_) == 1;
    libtiff().Close(tif_);
    tif_ = nullptr;
    if (!ok) {
        fail("cannot finish the TIFF file");
    }
}

}  // namespace plyfax
