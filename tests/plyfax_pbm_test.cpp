// The PBM reader: plain and raw images, several per stream, comments, and every way the input
// can be malformed or cut short; and the raw header the writer puts in front of a page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/formats/pbm.h"
#include "plyfax_process.h"

namespace {

// Feeds byte strings to the PBM reader through a temporary file and compares what comes back with
// expected sizes and packed rows, or with part of an error message. A table of cases drives one
// helper, which collects all images of a stream and turns a ToolError into text. A second test
// reads one drawn page in both raw and plain form, and a third checks the writer's header byte for
// byte.
struct Image {
    int width;
    int height;
    std::string rows;  // packed, as the reader delivers them
};

// Reads every image of `bytes`; on a ToolError returns its text in `error`.
std::vector<Image> read_all(const std::string& bytes, std::string& error) {
    // Declared outside the try block, so images completed before a ToolError are still returned
    // along with its text.
    std::vector<Image> images;
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // The stream was just written, so it must be repositioned before it may be read.
    std::rewind(f);
    try {
        plyfax::PbmReader reader(f);
        plyfax::PbmHeader h;
        // All rows of an image are read before the next header is asked for, because headers and
        // rows come from the same stream.
        while (reader.next_image(h)) {
            Image image{h.width, h.height, {}};
            std::vector<std::uint8_t> row(h.row_bytes());
            for (int y = 0; y < h.height; ++y) {
                reader.read_row(row.data());
                image.rows.append(row.begin(), row.end());
            }
            images.push_back(image);
        }
    } catch (const plyfax::ToolError& e) {
        error = e.what();
    }
    std::fclose(f);
    return images;
}

struct Case {
    const char* name;
    std::string input;
    std::vector<Image> images;  // expected, when no error
    const char* error;          // expected part of the message; nullptr: none
};

TEST(PlyfaxPbm, ReadsImagesAndRejectsBadInput) {
    const std::string raw_row(1, '\xA5');
    // Rows are packed with the leftmost pixel in the top bit and 1 for a set pixel: the plain row
    // 1 0 1 0 1 becomes 10101000, or A8, and 00011 becomes 18. Unused low bits must come back as
    // zero, so FF at width 3 gives E0. In the cut raw case, width 16 takes two bytes a row, so
    // three data bytes fill row 1 and half of row 2.
    const Case cases[] = {
        // Good input
        {"raw 8x2", std::string("P4\n8 2\n\xA5\x0F", 9), {{8, 2, "\xA5\x0F"}}, nullptr},
        {"raw pad bits cleared", std::string("P4 3 1\n\xFF", 8), {{3, 1, "\xE0"}}, nullptr},
        {"plain, spaces optional", "P1\n5 2\n1 0 1 0 1\n00011\n", {{5, 2, "\xA8\x18"}}, nullptr},
        {"comments in the header", "P1 # a\n# b\n 2 # width\n1\n10", {{2, 1, "\x80"}}, nullptr},
        {"comment right after the height",
         std::string("P4\n8 1#c\n\x81", 10),
         {{8, 1, "\x81"}},
         nullptr},
        {"two raw images back to back",
         std::string("P4\n8 1\n\x01P4\n8 1\n\x02", 16),
         {{8, 1, "\x01"}, {8, 1, "\x02"}},
         nullptr},
        {"plain then raw, blank between",
         std::string("P1 1 1 1\n\nP4 8 1 \x03\n", 19),
         {{1, 1, "\x80"}, {8, 1, "\x03"}},
         nullptr},
        // Not PBM
        {"empty", "", {}, "empty file"},
        {"text", "hello", {}, "not a PBM image"},
        {"PGM", "P5\n1 1\n255\n\x00", {}, "PGM image, not a PBM"},
        {"PPM", "P3 1 1 1 0 0 0", {}, "PPM image"},
        {"P7", "P7\n", {}, "PAM image"},
        {"P alone", "P", {}, "not a PBM image"},
        // Malformed header
        {"no width", "P4\n", {}, "ends inside the header, before the width"},
        {"width not a number", "P4 x 1\n", {}, "width is not a number"},
        {"negative height", "P4 8 -1\n", {}, "height is not a number"},
        {"zero width", "P4 0 1\n", {}, "width of 0"},
        {"zero height", "P1 1 0\n", {}, "height of 0"},
        {"width beyond 2^31-1", "P4 2147483648 1\n", {}, "width is too large"},
        {"header ends after the height", "P4 8 1", {}, "after the height"},
        {"digit run glued to a letter", "P4 8x 1\n", {}, "width is not a number"},
        // Truncated or bad data
        {"raw cut in row 2", std::string("P4\n16 3\n\x01\x02\x03", 11), {}, "ends in row 2 of 3"},
        {"raw no data", "P4\n8 1\n", {}, "ends in row 1 of 1"},
        {"plain cut", "P1 3 2 1 1 1 0", {}, "ends in row 2 of 2"},
        {"plain bad character", "P1 2 1 1 2", {}, "other than 0 and 1"},
        {"junk after an image", std::string("P4 8 1 \x01junk", 11), {}, "after image 1: not a PBM"},
        {"second image cut", std::string("P4 8 1 \x01P4 8 2 \x01", 15), {}, "image 2: truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::vector<Image> got = read_all(c.input, error);
        if (c.error != nullptr) {
            // An input that is wrongly accepted leaves the error empty, so the search fails here
            // too. Images read before the error are not compared.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        // The loop below indexes both lists by the same i, so a differing count has to stop the
        // test here.
        ASSERT_EQ(got.size(), c.images.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].width, c.images[i].width);
            EXPECT_EQ(got[i].height, c.images[i].height);
            EXPECT_EQ(got[i].rows, c.images[i].rows);
        }
    }
}

TEST(PlyfaxPbm, PlainAndRawOfTheSamePageReadAlike) {
    // A width of 203 takes 26 bytes a row with 5 bits of padding, so the comparisons also cover
    // padding.
    const plyfax_test::Bitmap page = plyfax_test::draw_page(203, 90, 7);
    std::string e1, e2;
    std::vector<Image> raw = read_all(plyfax_test::to_p4(page), e1);
    std::vector<Image> plain = read_all(plyfax_test::to_p1(page), e2);
    // Both texts must be empty for their concatenation to be empty.
    ASSERT_EQ(e1 + e2, "");
    ASSERT_EQ(raw.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(raw[0].rows, std::string(page.bits.begin(), page.bits.end()));
    EXPECT_EQ(plain[0].rows, raw[0].rows);
}

TEST(PlyfaxPbm, WriterHeaderIsNetpbmStyle) {
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(plyfax::write_pbm_header(f, 1728, 1100));
    std::rewind(f);
    char text[32] = {};
    // The buffer has room for more than the 13 expected bytes, so anything extra after the header
    // would show up in the comparison.
    std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(text, n), "P4\n1728 1100\n");
}

}  // namespace
