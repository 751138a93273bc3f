// The TIFF page reader, in-process: TIFF files made with libtiff's own writer in every layout a
// fax page may come in, read back row for row; the page descriptions behind the header; and the
// refusals, each before anything is written.
#include "plyfax_tiff_files.h"

namespace {

using namespace plyfax_tiff_test;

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

// A reduced-resolution copy of a page (a thumbnail, as some fax software stores beside each
// page) is not a page of its own, and its width is no reason to refuse the file.
TEST_F(TiffIn, ThumbnailsAreNoPages) {
    const std::vector<Bitmap> bitmaps = {test_page(30, 11), test_page(20, 12)};
    Layout page;
    Layout thumbnail;
    thumbnail.subfile_type = FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE;
    write_tiff(
        file("t.tif"),
        {{bitmaps[0], page}, {plyfax_test::draw_page(216, 15, 13), thumbnail}, {bitmaps[1], page}});
    EXPECT_TRUE(code_file(file("t.tif"), file("t.fax")) == encode_pages(bitmaps));
}

}  // namespace
