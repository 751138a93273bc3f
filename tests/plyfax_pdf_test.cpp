// The PDF writer against poppler's and qpdf's tools: every page's image comes back pixel for
// pixel as the page index decodes it (what topbm writes), whatever byte alignment the data has;
// pages have the size of the resolution; the image data is the page data unchanged but for its
// bit order; damaged and unfinished pages still show; read and write failures are told apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/pages/pages.h"
#include "plyfax/formats/pdf_out.h"
#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::hard_page;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

const std::string rtc("\x00\x08\x80\x00\x08\x80\x00\x08\x80", 9);
const std::string eol_aligned("\x00\x08", 2);  // an EOL on a byte boundary, 4 bits of fill after

std::string header(bool fine) {
    std::string h("SF\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    h[9] = fine ? '\x40' : '\x00';
    return h;
}

// A page coded by the codec's encoder, its RTC after it.
std::string encode_page(const Bitmap& page) {
    std::string data;
    std::vector<std::uint8_t> row(t4_line_buffer_size, 0);
    std::uint8_t out[t4_max_encoded_line];
    for (int y = 0; y < page.height; ++y) {
        std::copy_n(page.bits.begin() + static_cast<long>(y * page.row_bytes()), page.row_bytes(),
                    row.begin());
        const int n = t4_encode_line(out, row.data(), 0, 0);
        data.append(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }
    return data + rtc;
}

// The rows of each page as the page index gives them, which topbm writes.
class CollectRows : public plyfax::RowSink {
  public:
    bool begin_page(int) override {
        pages.emplace_back();
        first_bad.push_back(-1);
        return true;
    }
    void row(const std::uint8_t* line, const plyfax::LineReport& report) override {
        Bitmap& b = pages.back();
        if (report.bad && first_bad.back() < 0) {
            first_bad.back() = b.height;
        }
        b.width = 1728;
        ++b.height;
        b.bits.insert(b.bits.end(), line, line + t4_line_bytes);
    }
    bool end_page(const plyfax::PageSummary&) override { return true; }
    std::vector<Bitmap> pages;
    std::vector<int> first_bad;  // row of each page's first bad line; -1 = none
};

double number_after(const std::string& text, const std::string& key, std::size_t from = 0) {
    const std::size_t at = text.find(key, from);
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

class PlyfaxPdf : public ::testing::Test {
  protected:
    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        return plyfax_test::run(program, args, dir.path());
    }
    std::string file(const std::string& name) { return dir.file(name); }

    // Scans `fax` (written to a.fax) and writes it as a.pdf; the page rows go to `rows`.
    plyfax::FaxScan make_pdf(const std::string& fax, CollectRows* rows,
                             const plyfax::PdfOptions& options = {},
                             std::vector<int>* recoded = nullptr) {
        write_file(file("a.fax"), fax);
        std::FILE* in = std::fopen(file("a.fax").c_str(), "rb");
        EXPECT_NE(in, nullptr);
        plyfax::FaxScan scan = plyfax::scan_fax(in, rows);
        std::FILE* out = std::fopen(file("a.pdf").c_str(), "wb");
        EXPECT_NE(out, nullptr);
        const std::vector<int> coded = plyfax::write_pdf(scan, ::fileno(in), out, options);
        if (recoded != nullptr) {
            *recoded = coded;
        }
        EXPECT_EQ(std::fclose(out), 0);
        std::fclose(in);
        return scan;
    }

    // Every image of a.pdf through pdfimages -png and pngtopnm.
    std::vector<Bitmap> images() {
        const plyfax_test::PdfImages got = plyfax_test::pdf_images(dir.path(), "a.pdf");
        EXPECT_EQ(got.trouble, "");
        return got.images;
    }

    void expect_valid_pdf() {
        ToolRun check = tool("qpdf", {"--check", "a.pdf"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }

    // Each page's size as pdfinfo tells it, in points, to pdfinfo's rounding.
    void expect_page_sizes(const plyfax::FaxScan& scan) {
        ToolRun info = tool("pdfinfo", {"-f", "1", "-l", "9999", "a.pdf"});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(number_after(info.out, "Pages:"), static_cast<double>(scan.pages.size()));
        for (std::size_t i = 0; i < scan.pages.size(); ++i) {
            const std::string key =
                "Page " + std::string(i < 9 ? "   " : "  ") + std::to_string(i + 1) + " size:";
            const std::size_t at = info.out.find(key);
            ASSERT_NE(at, std::string::npos) << key << "\n" << info.out;
            const double width = number_after(info.out, key);
            const double height = number_after(info.out, "x", at);
            const double lpi = scan.info.resolution == resolution_fine ? 196.0 : 98.0;
            EXPECT_NEAR(width, 1728 * 72 / 204.0, 0.01);
            EXPECT_NEAR(height, static_cast<double>(scan.pages[i].lines) * 72 / lpi, 0.01) << i;
        }
    }

    plyfax_test::TempDir dir;
};

TEST_F(PlyfaxPdf, EveryPageComesBackPixelForPixel) {
    REQUIRE_PDF_PEERS();
    const std::vector<Bitmap> three = {hard_page(120, 1), plyfax_test::draw_page(1728, 70, 2),
                                       hard_page(4, 3)};
    struct Case {
        const char* name;
        bool fine;
        std::function<std::string()> page_data;
    };
    const Case cases[] = {
        {"our encoder, Normal", false,
         [&] { return encode_page(three[0]) + encode_page(three[1]) + encode_page(three[2]); }},
        {"our encoder, Fine", true, [&] { return encode_page(three[0]) + encode_page(three[1]); }},
        {"an A4 page of 1143 lines, then one of a single line", false,
         [&] {
             return encode_page(plyfax_test::draw_page(1728, 1143, 4)) +
                    encode_page(plyfax_test::draw_page(1728, 1, 5));
         }},
        // The EOLs before a page's first line are skipped, all but one.
        {"extra EOLs before the first line of a page", false,
         [&] {
             return eol_aligned + encode_page(three[0]) + eol_aligned + eol_aligned +
                    encode_page(three[1]);
         }},
        {"a last page without its RTC, its last line ended by an EOL", false,
         [&] {
             const std::string p = encode_page(three[1]);
             return encode_page(three[0]) + p.substr(0, p.size() - rtc.size()) + eol_aligned;
         }},
    };
    // As the page data stands, and coded again as Group 4 (on the coders' threads when there
    // are several pages).
    for (const Case& c : cases) {
        for (bool g4 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (g4 ? ", Group 4" : ""));
            CollectRows rows;
            plyfax::PdfOptions options;
            options.g4 = g4;
            const plyfax::FaxScan scan = make_pdf(header(c.fine) + c.page_data(), &rows, options);
            ASSERT_EQ(scan.bad.total, 0);
            EXPECT_EQ(read_file(file("a.pdf")).find("/K -1 ") != std::string::npos, g4);
            const std::vector<Bitmap> got = images();
            ASSERT_EQ(got.size(), rows.pages.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].width, 1728);
                EXPECT_EQ(got[i].height, rows.pages[i].height);
                EXPECT_TRUE(got[i].bits == rows.pages[i].bits);
            }
            expect_page_sizes(scan);
            expect_valid_pdf();
        }
    }
}

// pbmtog3 codes lines without fill, so its EOLs and RTC fall anywhere in a byte, and after its
// RTC stands one more EOL, begun in the RTC's last byte: the second page's data starts with
// the tail of that EOL.
TEST_F(PlyfaxPdf, PagesOffByteBoundariesComeBackPixelForPixel) {
    REQUIRE_PDF_PEERS();
    PLYJOIN_REQUIRE_PEER("pbmtog3");
    write_file(file("p1.pbm"), plyfax_test::to_p4(hard_page(150, 11)));
    write_file(file("p2.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, 90, 12)));
    ToolRun g1 = tool("pbmtog3", {"-reversebits", "p1.pbm"});
    ToolRun g2 = tool("pbmtog3", {"-reversebits", "p2.pbm"});
    ASSERT_EQ(g1.status, 0) << g1.err;
    ASSERT_EQ(g2.status, 0) << g2.err;
    for (const std::string& data : {g1.out + g2.out + g1.out, g2.out + g1.out}) {
        CollectRows rows;
        const plyfax::FaxScan scan = make_pdf(header(false) + data, &rows);
        ASSERT_EQ(scan.bad.total, 0);
        ASSERT_GE(scan.pages.size(), 2u);
        const std::vector<Bitmap> got = images();
        ASSERT_EQ(got.size(), rows.pages.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].height, rows.pages[i].height);
            EXPECT_TRUE(got[i].bits == rows.pages[i].bits);
        }
        expect_valid_pdf();
    }
}

std::string reverse_bits(std::string bytes) {
    for (char& c : bytes) {
        unsigned v = static_cast<unsigned char>(c);
        unsigned r = 0;
        for (int i = 0; i < 8; ++i) {
            r |= ((v >> i) & 1u) << (7 - i);
        }
        c = static_cast<char>(r);
    }
    return bytes;
}

TEST_F(PlyfaxPdf, ImageDataIsThePageDataInPdfBitOrder) {
    PLYJOIN_REQUIRE_PEER("pdfimages");
    const std::string page1 = encode_page(hard_page(40, 21));
    const std::string page2 = encode_page(plyfax_test::draw_page(1728, 30, 22));
    const plyfax::FaxScan scan = make_pdf(header(true) + page1 + page2, nullptr);
    ASSERT_EQ(scan.pages.size(), 2u);
    ToolRun list = tool("pdfimages", {"-list", "a.pdf"});
    ASSERT_EQ(list.status, 0) << list.err;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
    EXPECT_NE(list.out.find("1     0 image    1728    40  gray    1   1  ccitt  no"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("204   196"), std::string::npos) << list.out;

    // pdfimages -ccitt writes the stream data as it stands: each page's data from our encoder
    // begins with its EOL on a byte boundary, and is taken as it is, without the RTC.
    ASSERT_EQ(tool("pdfimages", {"-ccitt", "a.pdf", "raw"}).status, 0);
    EXPECT_TRUE(read_file(file("raw-000.ccitt")) ==
                reverse_bits(page1.substr(0, page1.size() - rtc.size())));
    EXPECT_TRUE(read_file(file("raw-001.ccitt")) ==
                reverse_bits(page2.substr(0, page2.size() - rtc.size())));
}

// A page with bad lines, and a page cut off, are coded again from the rows the index decodes:
// every reader then draws them as topbm does, not as its own decoder makes of the bad lines.
TEST_F(PlyfaxPdf, DamagedAndUnfinishedPagesAreCodedAgainFromTheirRows) {
    REQUIRE_PDF_PEERS();
    const Bitmap first = hard_page(200, 31);
    const Bitmap second = plyfax_test::draw_page(1728, 120, 32);
    std::string page1 = encode_page(first);
    // Two bytes of noise a third of the way in: a line or two goes bad, the walk resumes at
    // the next EOL.
    page1[page1.size() / 3] = '\x5A';
    page1[page1.size() / 3 + 1] = '\xFF';
    const std::string page2 = encode_page(second);
    const std::string page3 = encode_page(plyfax_test::draw_page(1728, 80, 33));
    CollectRows rows;
    std::vector<int> recoded;
    const plyfax::FaxScan scan = make_pdf(
        header(false) + page1 + page2 + page3.substr(0, page3.size() / 2), &rows, {}, &recoded);
    ASSERT_EQ(scan.pages.size(), 3u);
    ASSERT_GT(scan.pages[0].bad.total, 0);
    ASSERT_FALSE(scan.pages[2].finished);
    ASSERT_GT(rows.first_bad[0], 10);
    EXPECT_EQ(recoded, (std::vector<int>{1, 3}));

    const std::vector<Bitmap> got = images();
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].height, rows.pages[i].height);
        EXPECT_TRUE(got[i].bits == rows.pages[i].bits);
    }
    EXPECT_TRUE(got[1].bits == second.bits);
    // The clean page keeps its data as it stands.
    EXPECT_NE(read_file(file("a.pdf")).find(reverse_bits(page2.substr(0, page2.size() - 9))),
              std::string::npos);
    expect_page_sizes(scan);
    expect_valid_pdf();
}

// A failed read of the fax file is the input's error, a failed write the output's.
TEST_F(PlyfaxPdf, ReadAndWriteFailuresAreToldApart) {
    const std::string fax = header(false) + encode_page(hard_page(300, 41));
    write_file(file("a.fax"), fax);
    std::FILE* in = std::fopen(file("a.fax").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const plyfax::FaxScan scan = plyfax::scan_fax(in, nullptr);
    std::fclose(in);
    ASSERT_EQ(scan.pages.size(), 1u);

    struct Case {
        const char* name;
        const char* source;  // opened for reading
        long keep;           // the source cut to this many bytes after the scan; -1: as it is
        const char* output;
        bool output_error;
        const char* message;
    };
    const Case cases[] = {
        {"the source is a directory", ".", -1, "out.pdf", false, "read error: "},
        {"the source shrank after the scan", "a.fax", 100, "out.pdf", false,
         plyfax::file_changed_text},
        {"the output device is full", "a.fax", -1, "/dev/full", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file("a.fax"), fax);
        const int source = ::open(c.source[0] == '/' ? c.source : file(c.source).c_str(), O_RDONLY);
        ASSERT_GE(source, 0);
        if (c.keep >= 0) {
            ASSERT_EQ(::truncate(file("a.fax").c_str(), c.keep), 0);
        }
        const std::string out_path = c.output[0] == '/' ? c.output : file(c.output);
        std::FILE* out = std::fopen(out_path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        bool threw = false;
        try {
            plyfax::write_pdf(scan, source, out);
        } catch (const plyfax::OutputError& e) {
            threw = true;
            EXPECT_TRUE(c.output_error) << e.what();
        } catch (const plyfax::ToolError& e) {
            threw = true;
            EXPECT_FALSE(c.output_error) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(threw);
        std::fclose(out);
        ::close(source);
    }
}

}  // namespace
