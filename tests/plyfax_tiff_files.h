// TIFF files for the tests of the TIFF reader and of fromtiff's coding: pages written with
// libtiff's own writer in any layout a fax page may come in, read back row for row, and coded
// as fax data.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/formats/tiff_in.h"
#include "plyfax/formats/tiff_out.h"
#include "plyfax/formats/tiff_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax_process.h"

namespace plyfax_tiff_test {

using plyfax::FaxFormatChoice;
using plyfax::FaxFormatPlan;
using plyfax::TiffPageInfo;
using plyfax::TiffReader;
using plyfax::ToolError;
using plyfax_test::Bitmap;

// How a test page is stored.
struct Layout {
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t g3_options = 0;  // Group3Options, for COMPRESSION_CCITTFAX3
    std::uint16_t fill_order = FILLORDER_MSB2LSB;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    bool tiled = false;
    std::uint32_t rows_per_strip = 0;  // 0: one strip
    // Resolution tags; 0 leaves a tag out.
    float x_res = 204, y_res = 98;
    std::uint16_t unit = RESUNIT_INCH;
    std::uint32_t subfile_type = FILETYPE_PAGE;
};

struct Page {
    Bitmap bits;
    Layout layout;
};

// Pages of a few rows that exercise the long codes and many runs: all black, stripes of two
// pixels, black but for the ends, and text. (libtiff 4.5 cannot decode a row of 1728 runs that
// starts black, so stripes of one pixel would fail for min-is-black pages.)
inline Bitmap test_page(int height, unsigned seed, int width = 1728) {
    Bitmap b = plyfax_test::draw_page(width, height, seed);
    for (int x = 0; x < width; ++x) {
        b.set(x, 1 % height);
        if (x % 4 >= 2 && height > 2) {
            b.set(x, 2);
        }
        if (x > 0 && x < width - 1 && height > 3) {
            b.set(x, height - 2);
        }
    }
    return b;
}

// Writes the pages with libtiff's writer, as another program's TIFF would hold them.
inline void write_tiff(const std::string& path, const std::vector<Page>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const Page& page : pages) {
        const Bitmap& b = page.bits;
        const Layout& l = page.layout;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, l.subfile_type);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(b.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(b.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
        if (l.compression == COMPRESSION_CCITTFAX3) {
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, l.g3_options);
        }
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(tif, TIFFTAG_FILLORDER, l.fill_order);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (l.x_res > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, l.x_res);
        }
        if (l.y_res > 0) {
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, l.y_res);
        }
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, l.unit);
        std::vector<std::uint8_t> stored = b.bits;
        if (l.photometric == PHOTOMETRIC_MINISBLACK) {
            for (std::uint8_t& byte : stored) {
                byte = static_cast<std::uint8_t>(~byte);
            }
        }
        const std::size_t row_bytes = b.row_bytes();
        if (l.tiled) {
            const std::uint32_t tw = 256, tl = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tl);
            std::vector<std::uint8_t> tile(tw / 8 * tl);
            for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(b.height); y += tl) {
                for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(b.width); x += tw) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t r = 0;
                         r < tl && y + r < static_cast<std::uint32_t>(b.height); ++r) {
                        for (std::uint32_t i = 0; i < tw / 8 && x / 8 + i < row_bytes; ++i) {
                            tile[r * (tw / 8) + i] = stored[(y + r) * row_bytes + x / 8 + i];
                        }
                    }
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
                }
            }
        } else {
            TIFFSetField(
                tif, TIFFTAG_ROWSPERSTRIP,
                l.rows_per_strip != 0 ? l.rows_per_strip : static_cast<std::uint32_t>(b.height));
            for (int y = 0; y < b.height; ++y) {
                ASSERT_EQ(TIFFWriteScanline(tif, stored.data() + y * row_bytes,
                                            static_cast<std::uint32_t>(y), 0),
                          1);
            }
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// Every page's rows as the reader gives them, and the warnings it passed on.
struct ReadBack {
    std::vector<TiffPageInfo> pages;
    std::vector<Bitmap> bitmaps;
    std::vector<std::string> warnings;
};

// A reader on the file `path`, which keeps its own descriptor.
inline std::unique_ptr<TiffReader> open_tiff(
    const std::string& path, TiffReader::WarningSink warn = [](const std::string&) {}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(plyfax::system_message(errno));
    }
    try {
        auto reader = std::make_unique<TiffReader>(fd, path, std::move(warn));
        ::close(fd);
        return reader;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

inline ReadBack read_back(const std::string& path) {
    ReadBack back;
    auto opened = open_tiff(path, [&](const std::string& w) { back.warnings.push_back(w); });
    TiffReader& reader = *opened;
    TiffPageInfo page;
    while (reader.next_page(page)) {
        back.pages.push_back(page);
        Bitmap b{1728, 0, {}};
        reader.read_rows([&](std::uint8_t* line) {
            b.bits.insert(b.bits.end(), line, line + t4_line_bytes);
            ++b.height;
        });
        back.bitmaps.push_back(b);
    }
    return back;
}

// What frompbm writes for these bitmaps: each row coded, each page ended by an RTC.
inline std::string encode_pages(const std::vector<Bitmap>& pages) {
    std::string data;
    std::uint8_t code[t4_max_encoded_line];
    for (const Bitmap& b : pages) {
        std::vector<std::uint8_t> row(t4_line_buffer_size);
        for (int y = 0; y < b.height; ++y) {
            std::copy_n(b.bits.begin() + y * t4_line_bytes, t4_line_bytes, row.begin());
            const int n = t4_encode_line(code, row.data(), 0, 0);
            data.append(reinterpret_cast<const char*>(code), static_cast<std::size_t>(n));
        }
        data += std::string("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);
    }
    return data;
}

inline std::string code_file(const std::string& path, const std::string& out_path) {
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    plyfax::code_tiff_pages(*open_tiff(path), out, path, plyfax::tiff_coder_count());
    std::fclose(out);
    return plyfax_test::read_file(out_path);
}

class TiffIn : public ::testing::Test {
  protected:
    std::string file(const std::string& name) { return dir.file(name); }
    plyfax_test::TempDir dir;
};

}  // namespace plyfax_tiff_test
