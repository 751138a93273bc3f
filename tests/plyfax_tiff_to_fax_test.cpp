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

}  // namespace
