// The PBM reader and writer: header parsing with comments, plain and raw rasters, and the
// checks that turn truncated or malformed input into a message instead of a wrong image.
#include "plyfax/formats/pbm.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// EOF is not a space, so the loops that skip white space stop at the end of the data.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Clears the bits after the last pixel of a row: a raw image may hold anything there.
void clear_padding(std::uint8_t* row, const PbmHeader& header) {
    // With a width of 10, 2 bits are used and the mask is 0xC0. A width that is a multiple of 8
    // must skip this: its mask would be 0 and wipe eight real pixels.
    int used = header.width % 8;
    if (used != 0) {
        row[header.row_bytes() - 1] &= static_cast<std::uint8_t>(0xFF << (8 - used));
    }
}

}  // namespace

// Gives a whole comment as one newline, so a comment right behind a number also ends that number.
// Used for the header and plain data; raw rows are read with fread, where a '#' byte is just
// pixels.
int PbmReader::next_char() {
    int c = std::getc(stream_);
    if (c == '#') {
        do {
            c = std::getc(stream_);
        } while (c != EOF && c != '\n' && c != '\r');
        if (c != EOF) {
            c = '\n';
        }
    }
    return c;
}

int PbmReader::read_number(const char* what) {
    int c;
    do {
        c = next_char();
    } while (is_space(c));
    if (c == EOF) {
        throw ToolError("the data ends inside the header, before the " + std::string(what));
    }
    if (!std::isdigit(c)) {
        throw ToolError("malformed header: the " + std::string(what) + " is not a number");
    }
    long long value = 0;
    while (std::isdigit(c)) {
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value never gets far enough past INT_MAX to overflow a
        // long long: 2147483648 is refused at its tenth digit.
        if (value > INT_MAX) {
            throw ToolError("malformed header: the " + std::string(what) + " is too large");
        }
        c = next_char();
    }
    if (c == EOF) {
        throw ToolError("the data ends inside the header, after the " + std::string(what));
    }
    // The single white-space character behind the number is already consumed. After the height of
    // a raw image, the next byte is therefore pixel data, and skipping more space here would eat
    // into it.
    if (!is_space(c)) {
        throw ToolError("malformed header: the " + std::string(what) + " is not a number");
    }
    // A sign fails the digit test above, so what is returned lies between 1 and INT_MAX.
    if (value == 0) {
        throw ToolError("the image has a " + std::string(what) + " of 0");
    }
    return static_cast<int>(value);
}

bool PbmReader::next_image(PbmHeader& header) {
    // The stream must stand behind the last row, or leftover pixels would be parsed as a header.
    if (rows_left_ != 0) {
        throw ToolError("internal error: image " + std::to_string(images_) +
                        " not read to its end");
    }
    int c = std::getc(stream_);
    // The first image must start at the very first byte. Only after an image does the end of the
    // data mean a normal end, told by false.
    if (images_ > 0) {
        // netpbm tools put images back to back; white space between them is tolerated.
        while (is_space(c)) {
            c = std::getc(stream_);
        }
        if (c == EOF) {
            if (std::ferror(stream_)) {
                throw ToolError("read error");
            }
            return false;
        }
    }
    if (c == EOF) {
        throw ToolError(std::ferror(stream_) ? "read error" : "empty file, not a PBM image");
    }
    const std::string where = images_ > 0 ? "after image " + std::to_string(images_) + ": " : "";
    int kind = c == 'P' ? std::getc(stream_) : EOF;
    if (c != 'P' || kind == EOF) {
        throw ToolError(where + "not a PBM image");
    }
    if (kind == '2' || kind == '3' || kind == '5' || kind == '6' || kind == '7') {
        // Set before the throw, so format_ holds the kind of a refused image too.
        format_ = static_cast<char>(kind);
        const char* format = kind == '2' || kind == '5' ? "PGM" : kind == '7' ? "PAM" : "PPM";
        throw ToolError(where + "a " + std::string(format) + " image, not a PBM (bitmap) image");
    }
    if (kind != '1' && kind != '4') {
        throw ToolError(where + "not a PBM image");
    }
    // Counted before the header is read, so that the messages below and in read_row() number the
    // images from 1.
    ++images_;
    format_ = static_cast<char>(kind);
    try {
        header_.plain = kind == '1';
        header_.width = read_number("width");
        header_.height = read_number("height");
    } catch (const ToolError& e) {
        throw ToolError("image " + std::to_string(images_) + ": " + e.what());
    }
    rows_left_ = header_.height;
    header = header_;
    return true;
}

void PbmReader::read_plain_row(std::uint8_t* row) {
    // The loop only sets black pixels, so the row has to start out white.
    std::fill(row, row + header_.row_bytes(), std::uint8_t{0});
    for (int x = 0; x < header_.width; ++x) {
        // White space between the digits is optional, as each pixel is one character. Pixel 10
        // goes to byte 1 with mask 0x20.
        int c;
        do {
            c = next_char();
        } while (is_space(c));
        if (c == '1') {
            row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        } else if (c != '0') {
            // An empty message stands for the end of the data; read_row() puts the fitting text in
            // its place.
            throw ToolError(c == EOF ? "" : "a character other than 0 and 1 in the plain data");
        }
    }
}

void PbmReader::read_row(std::uint8_t* row) {
    const int row_number = header_.height - rows_left_ + 1;
    const std::string where = "image " + std::to_string(images_) + ": ";
    if (rows_left_ <= 0) {
        throw ToolError(where + "internal error: read past the last row");
    }
    try {
        if (header_.plain) {
            read_plain_row(row);
        } else if (std::fread(row, 1, header_.row_bytes(), stream_) != header_.row_bytes()) {
            throw ToolError("");
        }
    } catch (const ToolError& e) {
        if (*e.what() != '\0') {
            throw ToolError(where + e.what() + " (row " + std::to_string(row_number) + ")");
        }
        // Both row formats arrive here with an empty message when the data runs out; ferror tells
        // a failed read from a short file.
        throw ToolError(where + (std::ferror(stream_) ? "read error" : "truncated: the data ends") +
                        " in row " + std::to_string(row_number) + " of " +
                        std::to_string(header_.height));
    }
    clear_padding(row, header_);
    // Counted down only after a complete row, so after a failed one next_image() refuses to go on.
    --rows_left_;
}

// The newline after the height is the one separator before the raw rows, which must follow
// directly.
std::string pbm_header(int width, int height) {
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
}

// False means a short write; an error in bytes still buffered shows only when the stream is
// flushed.
bool write_pbm_header(std::FILE* stream, int width, int height) {
    const std::string header = pbm_header(width, height);
    return std::fwrite(header.data(), 1, header.size(), stream) == header.size();
}

}  // namespace plyfax
