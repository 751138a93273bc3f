// Reading and writing PBM bitmaps: the plain (P1) and raw (P4) forms, several images one after
// another in one stream as the netpbm tools write them.
//
// A row is (width + 7) / 8 bytes, the leftmost pixel in bit 7 of the first byte, 1 black and
// 0 white; the bits after the last pixel of a row are 0. The header is "P1" or "P4", white
// space, the width, white space, the height, and one white-space character; "#" starts a
// comment up to the end of the line anywhere white space may stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plyfax {

struct PbmHeader {
    int width = 0;
    int height = 0;
    bool plain = false;  // P1 (text) rather than P4 (packed bits)
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
};

// Reads the images of one stream in order. Bad input throws ToolError: a stream that does not
// begin with a PBM image, another netpbm format, a malformed header, a width or height of 0 or
// beyond 2^31 - 1, a character other than 0, 1 and white space in plain data, data that ends
// inside an image, and anything other than white space or a further image after an image.
class PbmReader {
  public:
    explicit PbmReader(std::FILE* stream) : stream_(stream) {}

    // Reads the next image's header. Returns false at the end of the stream after at least one
    // image; the rows of the previous image must all have been read.
    bool next_image(PbmHeader& header);

    // Reads the next row of the current image into `row` (header.row_bytes() bytes).
    void read_row(std::uint8_t* row);

    int image_number() const { return images_; }  // 1 for the first image
    // The netpbm format of the last header met, a PBM's or another's ('1' to '7' of "P1" to
    // "P7"); 0 before any.
    char format() const { return format_; }

  private:
    int next_char();  // the next byte, comments folded into white space; EOF at the end
    int read_number(const char* what);
    void read_plain_row(std::uint8_t* row);

    std::FILE* stream_;
    PbmHeader header_;
    int images_ = 0;
    int rows_left_ = 0;
    char format_ = 0;
};

// A raw (P4) header as the netpbm tools write it: "P4\n<width> <height>\n". The rows follow.
std::string pbm_header(int width, int height);
// Writes that header; false when the stream reports a write error.
bool write_pbm_header(std::FILE* stream, int width, int height);

}  // namespace plyfax
