// The header rules: which bytes make fax data, which bits carry the two properties, and the
// exact bytes a new destination receives.
#include "faxdata/fax_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string header_with(std::initializer_list<std::pair<int, unsigned char>> bytes,
                        std::size_t length = 16) {
    std::string h(length, '\0');
    const char sig[] = {'S', 'F', 1, 0};
    for (std::size_t i = 0; i < 4 && i < length; ++i) {
        h[i] = sig[i];
    }
    for (auto [at, value] : bytes) {
        h[static_cast<std::size_t>(at)] = static_cast<char>(value);
    }
    return h;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    FaxInfo expected;
};

TEST(FaxHeader, ReadsSignatureAndPropertyBits) {
    // 0x77 in the fields means "not touched": a record that is not fax data keeps them.
    const ReadCase cases[] = {
        // Recognition
        {"plain signature", header_with({}), {1, 0, 0}},
        {"other bytes ignored",
         header_with({{4, 0xFF}, {8, 0x12}, {11, 0xFF}, {15, 0x80}}),
         {1, 0, 0}},
        {"byte 3 not zero", header_with({{3, 0x20}}), {0, 0x77, 0x77}},
        {"wrong first byte", header_with({{0, 's'}}), {0, 0x77, 0x77}},
        {"byte 2 not 1", header_with({{2, 0x02}}), {0, 0x77, 0x77}},
        {"empty file", std::string(), {0, 0x77, 0x77}},
        {"signature but 15 bytes", header_with({}, 15), {0, 0x77, 0x77}},
        // Only bit 6 of byte 9 and bit 0 of byte 10 count
        {"byte 9 FF is Fine", header_with({{9, 0xFF}}), {1, 1, 0}},
        {"byte 9 BF is Normal", header_with({{9, 0xBF}}), {1, 0, 0}},
        {"byte 10 FE is A4", header_with({{10, 0xFE}}), {1, 0, 0}},
        {"byte 10 01 is B4", header_with({{10, 0x01}}), {1, 0, 1}},
        {"Fine B4", header_with({{9, 0x40}, {10, 0x01}}), {1, 1, 1}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = c.bytes + std::string("page data");
        if (c.bytes.size() < 16) {
            data = c.bytes;  // the file ends inside the header
        }
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::rewind(f);
        FaxInfo info{0x55, 0x77, 0x77};
        read_fax_header(info, f);
        EXPECT_EQ(info.is_fax, c.expected.is_fax);
        EXPECT_EQ(info.resolution, c.expected.resolution);
        EXPECT_EQ(info.paper, c.expected.paper);
        if (c.bytes.size() >= 16) {
            EXPECT_EQ(std::ftell(f), 16);  // stands at the first byte of the page data
            EXPECT_EQ(std::fgetc(f), 'p');
        }
        std::fclose(f);
    }
}

TEST(FaxHeader, WritesTemplateWithTwoBits) {
    struct Case {
        FaxInfo info;
        unsigned char byte9, byte10;
    };
    const Case cases[] = {
        {{1, 1, 0}, 0x40, 0x00}, {{1, 0, 1}, 0x00, 0x01},
        {{0, 1, 1}, 0x40, 0x01},  // is_fax is not looked at
        {{1, 0xFF, 0xFF}, 0, 0},  // anything but 1 is Normal and A4
        {{1, 2, 7}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.info.resolution) << "/" << int(c.info.paper));
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(write_fax_header(c.info, f), 1u);
        std::rewind(f);
        unsigned char got[17] = {};
        ASSERT_EQ(std::fread(got, 1, 17, f), 16u);
        const unsigned char want[16] = {'S', 'F', 1, 0, 0, 0, 0, 0, 0, c.byte9, c.byte10};
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 16),
                  std::string(reinterpret_cast<const char*>(want), 16));
        std::fclose(f);
    }
}

TEST(FaxHeader, WriteReportsFailure) {
    std::FILE* f = std::fopen("/dev/null", "rb");  // not open for writing
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(write_fax_header(FaxInfo{1, 0, 0}, f), 0u);
    std::fclose(f);
}

// The one decision of what joins what, for both joining tools: the paper size first, so that
// when both differ it is the paper size that is told; an unrecorded value fits nothing.
TEST(FaxHeader, FitComparesPaperThenResolution) {
    struct Case {
        std::uint8_t src_paper, src_res, dest_paper, dest_res;
        FaxFit want;
    };
    const Case cases[] = {
        {paper_a4, resolution_fine, paper_a4, resolution_fine, FaxFit::fits},
        {paper_b4, resolution_normal, paper_a4, resolution_normal, FaxFit::paper_differs},
        {paper_a4, resolution_fine, paper_a4, resolution_normal, FaxFit::resolution_differs},
        {paper_b4, resolution_fine, paper_a4, resolution_normal, FaxFit::paper_differs},
        {paper_a4, resolution_fine, 0xFF, resolution_fine, FaxFit::paper_differs},
        {paper_a4, resolution_fine, paper_a4, 0xFF, FaxFit::resolution_differs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fax_fit(c.src_paper, c.src_res, c.dest_paper, c.dest_res), c.want)
            << int(c.src_paper) << int(c.src_res) << int(c.dest_paper) << int(c.dest_res);
    }
}

}  // namespace
