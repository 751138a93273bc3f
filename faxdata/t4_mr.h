// Decoding T.4 lines held in memory, one-dimensional (Modified Huffman) or two-dimensional
// (Modified READ, ITU-T T.4 section 4.2), for data that does not come in this system's own form:
// raw fax data of other programs, whose 2-D lines refer to the line above.
//
// The caller has split the data at its EOLs and gives one line's codes at a time as a range of
// bits, in stream bit order (the first bit of every byte is bit 0), without the EOL and
// without the tag bit that says which coding a 2-D file's line has. The line comes out in the
// codec's bitmap form (faxdata/t4.h). A line that does not decode keeps the pixels decoded
// before the fault, and is still the reference of a 2-D line after it, as a receiver would
// draw it.
#pragma once

#include <cstdint>
#include <vector>

enum class T4LineStatus : std::uint8_t {
    ok,            // 1728 pixels, and nothing but zero fill after the last code
    code_error,    // bits that are no code of the coding, or a code that runs into the EOL
    too_long,      // runs past pixel 1728, or codes after the line was complete
    wrong_length,  // the codes end before pixel 1728
};

class T4LineDecoder {
  public:
    T4LineDecoder();

    // The next line has an all-white reference line: the first line of a page.
    void begin_page();

    // Decodes the codes in bits [start, end) of `data` into `line` (t4_line_bytes bytes, all
    // written; null when only the result is wanted). `data` must be readable for 8 bytes past
    // byte end / 8. The line becomes the reference line of the next call.
    T4LineStatus decode(const std::uint8_t* data, long start, long end, bool two_dimensional,
                        std::uint8_t* line);

  private:
    T4LineStatus decode_1d(const std::uint8_t* data, long& pos, long end);
    T4LineStatus decode_2d(const std::uint8_t* data, long& pos, long end);
    void add_change(int x);

    // Changing elements: the pixels where the colour changes, from white at the left, so that
    // an even index starts a black run and an odd one a white run; none at or past 1728.
    std::vector<int> reference_;
    std::vector<int> current_;
};
