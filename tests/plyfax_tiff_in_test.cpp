// The TIFF page reader and the coding of TIFF pages as fax data, in-process: TIFF files made
// with libtiff's own writer in every layout a fax page may come in, read back row for row; the
// page descriptions behind the header; and the refusals, each before anything is written.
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
#include "plyfax/failure.h"
#include "plyfax/tiff_in.h"
#include "plyfax/tiff_out.h"
#include "plyfax/tiff_to_fax.h"
#include "plyfax_process.h"

namespace {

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
Bitmap test_page(int height, unsigned seed, int width = 1728) {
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
void write_tiff(const std::string& path, const std::vector<Page>& pages) {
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
std::unique_ptr<TiffReader> open_tiff(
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

ReadBack read_back(const std::string& path) {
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
std::string encode_pages(const std::vector<Bitmap>& pages) {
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

std::string code_file(const std::string& path, const std::string& out_path) {
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    plyfax::code_tiff_pages(*open_tiff(path), out);
    std::fclose(out);
    return plyfax_test::read_file(out_path);
}

class TiffIn : public ::testing::Test {
  protected:
    std::string file(const std::string& name) { return dir.file(name); }
    plyfax_test::TempDir dir;
};

// --- Rows in every layout ---

TEST_F(TiffIn, EveryCompressionFillOrderSenseAndLayoutGivesThePixels) {
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::uint32_t g3_options;
    };
    const Case compressions[] = {
        {"none", COMPRESSION_NONE, 0},
        {"PackBits", COMPRESSION_PACKBITS, 0},
        {"LZW", COMPRESSION_LZW, 0},
        {"T.4 1-D", COMPRESSION_CCITTFAX3, 0},
        {"T.4 1-D with fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
        {"T.4 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
        {"T.6", COMPRESSION_CCITTFAX4, 0},
        {"Modified Huffman (RLE)", COMPRESSION_CCITTRLE, 0},
    };
    const Bitmap first = test_page(61, 1);
    const Bitmap second = test_page(40, 2);
    for (const Case& c : compressions) {
        for (int fill : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
            for (int sense : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
                for (int arrangement = 0; arrangement < 3; ++arrangement) {
                    Layout l;
                    l.compression = c.compression;
                    l.g3_options = c.g3_options;
                    l.fill_order = static_cast<std::uint16_t>(fill);
                    l.photometric = static_cast<std::uint16_t>(sense);
                    l.tiled = arrangement == 2;
                    l.rows_per_strip = arrangement == 1 ? 7 : 0;
                    SCOPED_TRACE(std::string(c.name) + ", fill order " + std::to_string(fill) +
                                 ", photometric " + std::to_string(sense) +
                                 (arrangement == 2   ? ", tiles"
                                  : arrangement == 1 ? ", strips of 7 rows"
                                                     : ", one strip"));
                    write_tiff(file("p.tif"), {{first, l}, {second, l}});
                    ReadBack back;
                    try {
                        back = read_back(file("p.tif"));
                    } catch (const ToolError& e) {
                        ADD_FAILURE() << e.what();
                        continue;
                    }
                    ASSERT_EQ(back.bitmaps.size(), 2u);
                    EXPECT_EQ(back.pages[0].number, 1);
                    EXPECT_EQ(back.pages[1].number, 2);
                    EXPECT_TRUE(back.bitmaps[0].bits == first.bits);
                    EXPECT_TRUE(back.bitmaps[1].bits == second.bits);
                    EXPECT_TRUE(back.warnings.empty()) << back.warnings[0];
                }
            }
        }
    }
}

// --- The description behind the header ---

TEST_F(TiffIn, ResolutionInEveryUnit) {
    struct Case {
        float x_res, y_res;
        std::uint16_t unit;
        double lines_per_inch;
    };
    const Case cases[] = {
        {204, 196, RESUNIT_INCH, 196},
        {204, 98, RESUNIT_INCH, 98},
        {80.3f, 77.2f, RESUNIT_CENTIMETER, 196.088},
        {80.3f, 38.5f, RESUNIT_CENTIMETER, 97.79},
        {204, 196, RESUNIT_NONE, 196},    // the pixels' shape alone: 1728 across is 204 per inch
        {8, 7.7f, RESUNIT_NONE, 196.35},  // the same shape in other numbers
        {1, 1, RESUNIT_NONE, 204},
        {204, 0, RESUNIT_INCH, 0},  // no YResolution
        {0, 196, RESUNIT_NONE, 0},  // a shape needs both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x_res) + " x " + std::to_string(c.y_res) + " unit " +
                     std::to_string(c.unit));
        Layout l;
        l.x_res = c.x_res;
        l.y_res = c.y_res;
        l.unit = c.unit;
        write_tiff(file("r.tif"), {{test_page(20, 3), l}});
        TiffPageInfo page;
        ASSERT_TRUE(open_tiff(file("r.tif"))->next_page(page));
        EXPECT_NEAR(page.lines_per_inch, c.lines_per_inch, 0.01);
    }
}

TEST_F(TiffIn, PagesThatAreNotFaxRowsAreNamedWithWhy) {
    write_tiff(file("wide.tif"), {{test_page(20, 4), {}}, {test_page(30, 4, 2480), {}}});
    write_tiff(file("narrow.tif"), {{test_page(20, 5, 1700), {}}});
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"wide.tif", "page 2 is 2480 pixels wide; a fax page is 1728"},
        {"narrow.tif", "page 1 is 1700 pixels wide; a fax page is 1728"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto reader = open_tiff(file(c.file));
        TiffPageInfo page;
        std::string reason;
        while (reason.empty() && reader->next_page(page)) {
            reason = plyfax::unreadable_reason(page);
        }
        EXPECT_EQ(reason, c.reason);
        EXPECT_THROW(reader->read_rows([](std::uint8_t*) {}), ToolError);
    }
    TiffPageInfo grey;
    grey.number = 3;
    grey.width = 1728;
    grey.length = 10;
    grey.bits_per_sample = 8;
    EXPECT_EQ(plyfax::unreadable_reason(grey),
              "page 3 is not black and white: it has 1 sample of 8 bits per pixel, and a fax "
              "page has one sample of one bit");
    TiffPageInfo colour = grey;
    colour.bits_per_sample = 1;
    colour.photometric = PHOTOMETRIC_PALETTE;
    EXPECT_EQ(plyfax::unreadable_reason(colour),
              "page 3 is in palette colour, not black and white (min-is-white or min-is-black)");
}

TEST_F(TiffIn, FilesThatCannotBeReadSayWhy) {
    plyfax_test::write_file(file("not.tif"), std::string("SF\x01\x00 this is no TIFF file", 24));
    plyfax_test::write_file(file("empty.tif"), "");
    struct Case {
        std::string path;
        std::string message;  // a part of it
    };
    const Case cases[] = {
        {dir.path(), "Is a directory"},
        {file("not.tif"), "cannot read it as TIFF: Not a TIFF"},
        {file("empty.tif"), "Cannot read TIFF header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            open_tiff(c.path);
            ADD_FAILURE() << "opened";
        } catch (const ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A file may claim tiles of any size; the reader does not take on more than a page needs.
TEST_F(TiffIn, HugeTilesAreRefusedBeforeTheyAreAllocated) {
    TIFF* tif = TIFFOpen(file("huge.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1792u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 1u << 20);
    const std::uint8_t data[16] = {};
    ASSERT_GE(TIFFWriteRawTile(tif, 0, const_cast<std::uint8_t*>(data), sizeof data), 0);
    TIFFClose(tif);
    try {
        read_back(file("huge.tif"));
        ADD_FAILURE() << "read";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "page 1: its tiles of 1792 x 1048576 pixels are larger than plyfax reads "
                  "(65536 rows and 16 MiB a tile)");
    }
}

// libtiff reports a damaged line as a warning and goes on; the reader passes it on, once for
// each text, and stops after a few so that a ruined page does not flood the terminal.
TEST_F(TiffIn, DamagedFaxDataWarnsThroughTheSinkAndALimitedNumberOfTimes) {
    // Rows of our encoder, every other one only 40 pixels long: an EOL, white 40, fill.
    std::vector<std::uint8_t> data;
    std::uint8_t code[t4_max_encoded_line];
    std::uint8_t row[t4_line_buffer_size] = {};
    const std::uint8_t short_row[] = {0x00, 0x48, 0x09};  // 000000000001 00101001 0000
    const int rows = 120;
    for (int y = 0; y < rows; ++y) {
        if (y % 2 == 0) {
            data.insert(data.end(), code, code + t4_encode_line(code, row, 0, 0));
        } else {
            data.insert(data.end(), short_row, short_row + sizeof short_row);
        }
    }
    {
        plyfax::TiffWriter writer(::open(file("bad.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644),
                                  file("bad.tif"), false);
        writer.begin_page({rows, 0, 0, 1, 1});
        writer.add_data(data.data(), data.size());
        writer.end_page();
        writer.close();
    }
    testing::internal::CaptureStderr();
    ReadBack back = read_back(file("bad.tif"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    ASSERT_EQ(back.bitmaps.size(), 1u);
    EXPECT_EQ(back.bitmaps[0].height, rows);
    ASSERT_EQ(back.warnings.size(), 21u);
    EXPECT_NE(back.warnings[0].find("line"), std::string::npos) << back.warnings[0];
    EXPECT_EQ(back.warnings[20], "further warnings from the TIFF library are not shown");
}

// --- The header from the pages ---

// One file's pages for the plan: each a YResolution (0: none) and a row count.
struct PlanPage {
    float y_res;
    int rows;
};

TEST_F(TiffIn, HeaderFollowsThePagesUnlessTold) {
    struct Case {
        const char* name;
        std::vector<std::vector<PlanPage>> files;
        FaxFormatChoice choice;
        int resolution;  // -1: refused
        int paper;
        const char* error;  // a part of the refusal
    };
    const FaxFormatChoice pages_say;
    const FaxFormatChoice fine{resolution_fine, -1};
    const FaxFormatChoice normal{resolution_normal, -1};
    const FaxFormatChoice a4{-1, paper_a4};
    const FaxFormatChoice b4{-1, paper_b4};
    const Case cases[] = {
        // Resolution: 150 lines per inch or more is Fine.
        {"Normal", {{{98, 100}}}, pages_say, resolution_normal, paper_a4, ""},
        {"Fine", {{{196, 100}, {196, 50}}}, pages_say, resolution_fine, paper_a4, ""},
        {"150 is Fine", {{{150, 100}}}, pages_say, resolution_fine, paper_a4, ""},
        {"149.9 is Normal", {{{149.9f, 100}}}, pages_say, resolution_normal, paper_a4, ""},
        {"none given is Normal", {{{0, 100}}}, pages_say, resolution_normal, paper_a4, ""},
        {"200 x 200 scans are Fine", {{{200, 100}}}, pages_say, resolution_fine, paper_a4, ""},
        // Paper: B4 past 307 mm, whichever page it is.
        {"1184 Normal lines are A4", {{{98, 1184}}}, pages_say, resolution_normal, paper_a4, ""},
        {"1185 Normal lines are B4", {{{98, 1185}}}, pages_say, resolution_normal, paper_b4, ""},
        {"2368 Fine lines are A4", {{{196, 2368}}}, pages_say, resolution_fine, paper_a4, ""},
        {"2369 Fine lines are B4", {{{196, 2369}}}, pages_say, resolution_fine, paper_b4, ""},
        {"one long page makes B4",
         {{{98, 100}}, {{98, 50}, {98, 1300}}},
         pages_say,
         resolution_normal,
         paper_b4,
         ""},
        // Mixed resolutions: refused, naming the first page that differs and the first page.
        {"mixed in a file",
         {{{98, 100}, {98, 100}, {196, 100}}},
         pages_say,
         -1,
         0,
         "page 3 is Fine (196 lines per inch), but page 1 of f0.tif is Normal (98 lines per "
         "inch); a fax file has one resolution: give --fine or --normal"},
        {"mixed across files",
         {{{0, 100}}, {{204, 100}}},
         pages_say,
         -1,
         0,
         "page 1 is Fine (204 lines per inch), but page 1 of f0.tif is Normal (it gives no "
         "resolution)"},
        // The options override the pages.
        {"--fine over mixed", {{{98, 100}, {196, 100}}}, fine, resolution_fine, paper_a4, ""},
        {"--normal over Fine", {{{196, 100}}}, normal, resolution_normal, paper_a4, ""},
        {"--normal measures at Normal", {{{196, 1300}}}, normal, resolution_normal, paper_b4, ""},
        {"--a4 over a long page", {{{98, 1300}}}, a4, resolution_normal, paper_a4, ""},
        {"--b4 over a short page", {{{98, 100}}}, b4, resolution_normal, paper_b4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaxFormatPlan plan(c.choice, "out.fax");
        std::string error;
        try {
            for (std::size_t f = 0; f < c.files.size(); ++f) {
                std::vector<Page> pages;
                for (const PlanPage& p : c.files[f]) {
                    Layout l;
                    l.compression = COMPRESSION_CCITTFAX4;
                    l.y_res = p.y_res;
                    pages.push_back(
                        {Bitmap{1728, p.rows, std::vector<std::uint8_t>(216 * std::size_t(p.rows))},
                         l});
                }
                const std::string name = "f" + std::to_string(f) + ".tif";
                write_tiff(file(name), pages);
                plan.add_file(*open_tiff(file(name)), name);
            }
        } catch (const ToolError& e) {
            error = e.what();
        }
        if (c.resolution < 0) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        const FaxInfo info = plan.result();
        EXPECT_EQ(info.resolution, c.resolution);
        EXPECT_EQ(info.paper, c.paper);
    }
}

// A page that is not fax rows is refused with the netpbm pipeline that converts the file,
// scaled to the fax width at Fine's rows with the page's shape kept, or centred by frompbm.
TEST_F(TiffIn, PagesOfTheWrongFormShowThePipelineThatConvertsThem) {
    Layout a4_300;  // an A4 scan at 300 dpi
    a4_300.x_res = 300;
    a4_300.y_res = 300;
    Layout no_res;
    no_res.x_res = 0;
    no_res.y_res = 0;
    Layout fine;
    fine.y_res = 196;
    write_tiff(file("scan 300.tif"), {{test_page(3508, 6, 2480), a4_300}});
    write_tiff(file("wide.tif"), {{test_page(20, 6), {}}, {test_page(200, 6, 3456), no_res}});
    write_tiff(file("narrow.tif"), {{test_page(50, 7, 1600), fine}});
    Layout tall_pixels;  // twice as many pixels across as down: the rows are stretched
    tall_pixels.x_res = 16;
    tall_pixels.y_res = 8;
    tall_pixels.unit = RESUNIT_NONE;
    write_tiff(file("tall.tif"), {{test_page(40, 8, 3456), tall_pixels}});
    struct Case {
        const char* file;
        const char* output;
        const char* message;
    };
    const Case cases[] = {
        {"scan 300.tif", "out.fax",
         "page 1 is 2480 pixels wide; a fax page is 1728. netpbm can convert the file:\n"
         "  tifftopnm -quiet 'scan 300.tif' | pamscale -quiet -width 1728 -yscale 0.6694 | "
         "pamthreshold -simple | pamtopnm | plyfax frompbm - --fine -o out.fax"},
        {"wide.tif", "-",
         "page 2 is 3456 pixels wide; a fax page is 1728. netpbm can convert the file:\n"
         "  tifftopnm -quiet wide.tif | pamscale -quiet -width 1728 -yscale 0.4804 | "
         "pamthreshold -simple | pamtopnm | plyfax frompbm - --fine -o -"},
        {"tall.tif", "out.fax",
         "page 1 is 3456 pixels wide; a fax page is 1728. netpbm can convert the file:\n"
         "  tifftopnm -quiet tall.tif | pamscale -quiet -width 1728 -yscale 0.9608 | "
         "pamthreshold -simple | pamtopnm | plyfax frompbm - --fine -o out.fax"},
        {"narrow.tif", "-x.fax",
         "page 1 is 1600 pixels wide; a fax page is 1728. netpbm can convert the file:\n"
         "  tifftopnm -quiet narrow.tif | plyfax frompbm - --fine -o ./-x.fax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FaxFormatPlan plan({}, c.output);
        try {
            plan.add_file(*open_tiff(file(c.file)), c.file);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// --- Coding ---

// Rows decoded by libtiff and coded by our encoder are our encoder's rows: a file that totiff
// made of our pages gives back the same page data, byte for byte.
TEST_F(TiffIn, OurOwnPagesComeBackByteForByte) {
    const std::vector<Bitmap> bitmaps = {test_page(90, 8), test_page(1, 9), test_page(45, 10)};
    const std::string data = encode_pages(bitmaps);
    {
        const int fd = ::open(file("ours.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        plyfax::TiffWriter writer(fd, file("ours.tif"), false);
        std::size_t start = 0;
        const std::string rtc("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);
        for (std::size_t i = 0; i < bitmaps.size(); ++i) {
            const std::size_t end = data.find(rtc, start);
            ASSERT_NE(end, std::string::npos);
            writer.begin_page({bitmaps[i].height, 0, 0, static_cast<int>(i) + 1,
                               static_cast<int>(bitmaps.size())});
            writer.add_data(reinterpret_cast<const std::uint8_t*>(data.data()) + start,
                            end - start);
            writer.end_page();
            start = end + rtc.size();
        }
        writer.close();
    }
    EXPECT_TRUE(code_file(file("ours.tif"), file("ours.fax")) == data);
    // The same pixels in another coding give the same bytes too.
    Layout g4;
    g4.compression = COMPRESSION_CCITTFAX4;
    write_tiff(file("g4.tif"), {{bitmaps[0], g4}, {bitmaps[1], g4}, {bitmaps[2], g4}});
    EXPECT_TRUE(code_file(file("g4.tif"), file("g4.fax")) == data);
}

// A reduced-resolution copy of a page (a thumbnail, as some fax software stores beside each
// page) is not a page of its own, and its width is no reason to refuse the file.
TEST_F(TiffIn, ThumbnailsAreNoPages) {
    const std::vector<Bitmap> bitmaps = {test_page(30, 11), test_page(20, 12)};
    Layout page;
    Layout thumbnail;
    thumbnail.subfile_type = FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE;
    write_tiff(file("t.tif"), {{bitmaps[0], page},
                               {plyfax_test::draw_page(216, 15, 13), thumbnail},
                               {bitmaps[1], page}});
    EXPECT_TRUE(code_file(file("t.tif"), file("t.fax")) == encode_pages(bitmaps));
}

}  // namespace
