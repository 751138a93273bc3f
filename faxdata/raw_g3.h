// Raw Group 3 fax data, as fax receivers write it: T.4 codes with no header, in either bit
// order, one-dimensional (Modified Huffman) or two-dimensional (Modified READ, where a tag bit
// after every EOL says how the line is coded). This unit finds the bit order and the coding,
// and splits the data into pages and lines at its EOLs; it decodes nothing but the lines it
// needs to tell the bit order.
//
// Lines: the bits between two EOLs (an EOL is eleven 0 bits and a 1; more 0 bits in front are
// fill) are one line's codes, and the bits before the first EOL are a line too. A line of
// nothing but fill is no line.
//
// Pages: a page ends at an RTC, six EOLs (each followed by a 1 tag bit in 2-D data) with only
// fill between them (ITU-T T.4); the EOL that ends the page's last line is the RTC's first.
// The data after the last RTC is an unfinished page when it holds a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class G3BitOrder : std::uint8_t {
    lsb_first,  // the first bit of every byte is bit 0: the order of the line, and of our files
    msb_first,  // the first bit is bit 7
};

enum class G3Coding : std::uint8_t {
    one_dimensional,
    two_dimensional,
};

// Bits are counted from bit 0 of the first byte, in LSB-first order.
struct G3Line {
    long start = 0;      // the line's first code bit, after its EOL (and tag bit)
    long end = 0;        // where the EOL after it begins, or the end of the data
    long eol_start = 0;  // where the EOL in front of it begins; `start` when it has none
    bool two_dimensional = false;
    bool closed = false;  // an EOL follows it
};

struct G3Page {
    long start = 0;      // the first bit after the RTC before it (0 for the first page)
    long rtc_start = 0;  // where its RTC begins; the end of the data when it has none
    long end = 0;        // the bit after its RTC (and that RTC's last tag bit)
    bool finished = false;
    std::vector<G3Line> lines;
};

// The data of one raw file in LSB-first order, with zero bytes after it that the readers of
// its bits may touch.
class G3Data {
  public:
    // Takes the bytes as read, in `order`.
    G3Data(std::vector<std::uint8_t> bytes, G3BitOrder order);

    const std::uint8_t* data() const { return bytes_.data(); }
    long bits() const { return bits_; }
    long bytes() const { return bits_ / 8; }
    // The bits that end an EOL (its 1 bit), in order.
    const std::vector<long>& eols() const { return eols_; }

  private:
    std::vector<std::uint8_t> bytes_;
    long bits_ = 0;
    std::vector<long> eols_;
};

// Reverses the bits of every byte.
void reverse_bits(std::uint8_t* bytes, std::size_t n);

// The pages and lines of `data` read in `coding`.
std::vector<G3Page> split_g3_pages(const G3Data& data, G3Coding coding);

struct G3Format {
    G3BitOrder order = G3BitOrder::lsb_first;
    G3Coding coding = G3Coding::one_dimensional;
    long good_lines = 0;  // of the lines tried: 0 means no fax line was found
};

// The order and coding in which the most of the first lines of `bytes` (as read) decode to
// 1728 pixels; only `orders` are tried (one or both). On a tie LSB first and 1-D win.
G3Format detect_g3_format(const std::vector<std::uint8_t>& bytes,
                          const std::vector<G3BitOrder>& orders);

