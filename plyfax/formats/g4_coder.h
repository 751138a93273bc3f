// Coding a page's rows as Group 4 (ITU-T T.6) data with libtiff's encoder, in memory: the data
// that a TIFF strip of Compression 4 or a PDF CCITTFaxDecode image with /K -1 holds.
//
// Rows are t4_line_bytes (216) bytes in the codec's bitmap form: the leftmost pixel in bit 7,
// 1 black, which is a min-is-white TIFF row as it stands.
#pragma once

#include <cstdint>
#include <vector>

typedef struct tiff TIFF;

namespace plyfax {

class G4PageCoder {
  public:
    // `msb_first`: the first bit of each byte in bit 7, as PDF reads it (FillOrder 1); else in
    // bit 0, as our fax data stands.
    explicit G4PageCoder(bool msb_first);
    ~G4PageCoder();
    G4PageCoder(const G4PageCoder&) = delete;
    G4PageCoder& operator=(const G4PageCoder&) = delete;

    // A page is begin(), its rows in order, then finish(), which gives its coded data (ending
    // with T.6's EOFB). Each throws ToolError with libtiff's message.
    void begin();
    void row(const std::uint8_t* line);
    const std::vector<std::uint8_t>& finish();
    long rows() const { return rows_; }

    // For the memory procedures libtiff calls.
    struct Memory {
        std::vector<std::uint8_t> bytes;
        std::uint64_t at = 0;
    };

  private:
    [[noreturn]] void fail(const char* what);

    bool msb_first_;
    TIFF* tif_ = nullptr;
    Memory memory_;
    std::vector<std::uint8_t> line_;
    std::vector<std::uint8_t> coded_;
    long rows_ = 0;
};

}  // namespace plyfax
