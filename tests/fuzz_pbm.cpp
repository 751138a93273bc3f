// libFuzzer target for the PBM reader as frompbm drives it: the input is a PBM stream, read
// image by image and row by row, each row centred on a fax line and encoded, each image closed
// by an RTC. The encoded image is then decoded back: every row must come back unchanged, at its
// place between white margins, and the RTC must follow the last row. An error of the reader ends
// the run, as it ends frompbm, once the rows read so far have been checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/io/failure.h"
#include "plyfax/formats/pbm.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool pixel(const std::uint8_t* bits, int x) {
    return (bits[x / 8] >> (7 - x % 8)) & 1;
}

// One image's rows as read, and their encoding as frompbm writes it.
struct Image {
    plyfax::PbmHeader header;
    int left = 0;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> code;
};

// Decodes the image's encoding and compares it with the rows read.
void check_round_trip(Image& image) {
    std::uint8_t rtc_bytes[16];
    std::FILE* rtc = fmemopen(rtc_bytes, sizeof rtc_bytes, "wb");
    require(rtc != nullptr && t4_write_rtc(rtc) == 1);
    const long rtc_size = std::ftell(rtc);
    std::fclose(rtc);
    image.code.insert(image.code.end(), rtc_bytes, rtc_bytes + rtc_size);

    std::FILE* in = fmemopen(image.code.data(), image.code.size(), "rb");
    require(in != nullptr);
    require(t4_begin_input(in) == 0);
    std::uint8_t line[t4_line_buffer_size];
    // Each coded line begins with its EOL: the first decode meets that EOL alone.
    require(t4_decode_line(line) == 0);
    const int width = image.header.width;
    for (const std::vector<std::uint8_t>& row : image.rows) {
        require(t4_decode_line(line) == t4_line_width);
        for (int x = 0; x < t4_line_width; ++x) {
            const bool inside = x >= image.left && x < image.left + width;
            require(pixel(line, x) == (inside && pixel(row.data(), x - image.left)));
        }
    }
    // The RTC's first EOL ended the last row; its other five follow, then the data ends.
    for (int i = 0; i < 5; ++i) {
        require(t4_decode_line(line) == 0);
    }
    require(t4_decode_line(line) == t4_end_of_data);
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // fmemopen refuses an empty buffer; the reader's empty-file case is unit-tested
    }
    std::vector<std::uint8_t> input(data, data + size);
    std::FILE* stream = fmemopen(input.data(), input.size(), "rb");
    require(stream != nullptr);
    plyfax::PbmReader reader(stream);
    std::uint8_t code[t4_max_encoded_line];
    Image image;
    bool open = false;
    try {
        while (reader.next_image(image.header)) {
            const plyfax::PbmHeader& h = image.header;
            require(h.width > 0 && h.height > 0);
            if (h.width > t4_line_width) {
                break;  // frompbm refuses the image
            }
            open = true;
            image.left = (t4_line_width - h.width) / 2;
            const int right = t4_line_width - h.width - image.left;
            image.rows.clear();
            image.code.clear();
            for (int y = 0; y < h.height; ++y) {
                // Exactly the row's bytes: the encoder reads no more than those.
                std::vector<std::uint8_t> row(h.row_bytes(), 0xA5);
                reader.read_row(row.data());
                if (h.width % 8 != 0) {
                    require((row.back() & (0xFF >> (h.width % 8))) == 0);  // padding cleared
                }
                const std::vector<std::uint8_t> kept = row;
                const int n = t4_encode_line(code, row.data(), image.left, right);
                require(n >= 1 && n <= t4_max_encoded_line);
                require(row == kept);
                image.rows.push_back(row);
                image.code.insert(image.code.end(), code, code + n);
            }
            check_round_trip(image);
            open = false;
        }
    } catch (const plyfax::ToolError&) {
        // Bad input: frompbm stops here with a message. The rows read so far are still checked.
        if (open) {
            check_round_trip(image);
        }
    }
    std::fclose(stream);
    return 0;
}
