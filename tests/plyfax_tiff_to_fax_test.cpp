// The coding of TIFF pages as fax data, in-process: the header chosen from the pages or told,
// the netpbm pipeline offered for pages of another form, and our own pages back byte for byte.
#include "plyfax_tiff_files.h"

namespace {

using namespace plyfax_tiff_test;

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
        {"no YResolution is Normal", {{{0, 100}}}, pages_say, resolution_normal, paper_a4, ""},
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

// --- Damaged and doubtful pages ---

// Sets ImageLength and RowsPerStrip of every directory of a little-endian classic TIFF file
// to `rows` (at most 65535 where libtiff wrote them as SHORT), as a file that claims more rows
// than its data holds.
void claim_rows(const std::string& path, std::uint32_t rows) {
    std::string tif = plyfax_test::read_file(path);
    ASSERT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(tif[at]) |
                                          static_cast<unsigned char>(tif[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    for (std::uint32_t ifd = u32(4); ifd != 0;) {
        const std::uint32_t entries = u16(ifd);
        for (std::uint32_t e = 0; e < entries; ++e) {
            const std::size_t at = ifd + 2 + 12 * e;
            const std::uint32_t tag = u16(at);
            if (tag == TIFFTAG_IMAGELENGTH || tag == TIFFTAG_ROWSPERSTRIP) {
                const int bytes = u16(at + 2) == TIFF_SHORT ? 2 : 4;
                ASSERT_TRUE(bytes == 4 || rows <= 0xFFFF);
                for (int i = 0; i < bytes; ++i) {
                    tif[at + 8 + i] = static_cast<char>(rows >> (8 * i));
                }
            }
        }
        ifd = u32(ifd + 2 + 12 * entries);
    }
    plyfax_test::write_file(path, tif);
}

// A page whose data ends long before its ImageLength, or that libtiff cannot decode to its end,
// ends after its last row that decoded, with a warning that names the page and the row; the
// rows before are the page's, and no white rows are made up past the data.
TEST_F(TiffIn, APageEndsWhereItsDataEnds) {
    struct Case {
        const char* name;
        std::uint16_t compression;
        std::uint32_t g3_options;
        const char* warning;
    };
    const Case cases[] = {
        {"Group 4", COMPRESSION_CCITTFAX4, 0, "page 1: the data ends in row "},
        {"Group 3 1-D", COMPRESSION_CCITTFAX3, 0, "page 1: cannot read row "},
        {"Group 3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "page 1: cannot read row "},
    };
    const Bitmap page = test_page(40, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.compression = c.compression;
        l.g3_options = c.g3_options;
        l.fill_order = FILLORDER_LSB2MSB;
        write_tiff(file("long.tif"), {{page, l}, {test_page(5, 22), l}});
        claim_rows(file("long.tif"), 60000);
        std::vector<std::string> warnings;
        std::FILE* out = std::fopen(file("long.fax").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(
            plyfax::code_tiff_pages(
                *open_tiff(file("long.tif"), [&](const std::string& w) { warnings.push_back(w); }),
                out, "long.tif", plyfax::tiff_coder_count()),
            2);
        std::fclose(out);
        // The two pages, each as far as its data goes.
        EXPECT_TRUE(plyfax_test::read_file(file("long.fax")) ==
                    encode_pages({page, test_page(5, 22)}));
        std::string told;
        for (const std::string& w : warnings) {
            told += w + "\n";
        }
        EXPECT_NE(told.find(c.warning), std::string::npos) << told;
        EXPECT_NE(told.find("page 2: "), std::string::npos) << told;
    }
}

// Damage in the middle of a page: the rows before it come in, and the run goes on.
TEST_F(TiffIn, ADamagedPageComesInAsFarAsItDecodes) {
    Layout g4;
    g4.compression = COMPRESSION_CCITTFAX4;
    const Bitmap page = test_page(200, 23);
    write_tiff(file("d.tif"), {{page, g4}});
    std::string tif = plyfax_test::read_file(file("d.tif"));
    const std::size_t middle = tif.size() / 2;
    for (std::size_t i = middle; i < middle + 40; ++i) {
        tif[i] = static_cast<char>(0xFF);
    }
    plyfax_test::write_file(file("d.tif"), tif);
    const ReadBack back = read_back(file("d.tif"));
    ASSERT_EQ(back.bitmaps.size(), 1u);
    const Bitmap& got = back.bitmaps[0];
    EXPECT_LE(got.height, page.height);
    EXPECT_GT(got.height, 10);
    EXPECT_TRUE(
        std::equal(got.bits.begin(), got.bits.begin() + 10 * t4_line_bytes, page.bits.begin()));
    ASSERT_FALSE(back.warnings.empty());
    EXPECT_EQ(back.warnings[0].rfind("page 1: ", 0), 0u) << back.warnings[0];
}

// A file of nothing but thumbnails has no page to take.
TEST_F(TiffIn, AFileOfThumbnailsOnlyIsRefused) {
    Layout thumbnail;
    thumbnail.subfile_type = FILETYPE_REDUCEDIMAGE;
    write_tiff(file("t.tif"), {{test_page(20, 24), thumbnail}});
    FaxFormatPlan plan({}, "out.fax");
    try {
        plan.add_file(*open_tiff(file("t.tif")), "t.tif");
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "it holds no page, only reduced-resolution copies (thumbnails)");
    }
}

// A resolution no fax page has, or none at all, gives way to the pixels' shape, with a
// warning; a fax page's resolution is taken as it is, without one.
TEST_F(TiffIn, ImpossibleResolutionsAreTakenFromThePixelsShape) {
    struct Case {
        const char* name;
        float x_res, y_res;
        int resolution;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"a fax page's Normal", 204, 98, resolution_normal, ""},
        {"a fax page's Fine", 204, 196, resolution_fine, ""},
        {"200 x 100", 200, 100, resolution_normal, ""},
        {"72 x 72, as pdfimages writes", 72, 72, resolution_fine,
         "page 1: it gives 72 x 72 pixels per inch, which no fax page has (1728 pixels would be "
         "24.0 inches across); the resolution is taken from its square pixels: Fine"},
        {"72 x 36", 72, 36, resolution_normal,
         "taken from its pixels about twice as wide as tall: Normal"},
        {"300 x 300", 300, 300, resolution_fine, "5.8 inches across"},
        {"no resolution", 0, 0, resolution_fine,
         "page 1: it gives no resolution; taken to have square pixels: Fine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.x_res = c.x_res;
        l.y_res = c.y_res;
        write_tiff(file("r.tif"), {{test_page(10, 25), l}, {test_page(10, 26), l}});
        std::vector<std::string> warnings;
        FaxFormatPlan plan({}, "out.fax", [&](const std::string& name, const std::string& w) {
            EXPECT_EQ(name, "r.tif");
            warnings.push_back(w);
        });
        plan.add_file(*open_tiff(file("r.tif")), "r.tif");
        EXPECT_EQ(plan.result().resolution, c.resolution);
        if (std::string(c.warning).empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);  // once for the file, not for each page
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

}  // namespace
