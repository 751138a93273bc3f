// From raw Group 3 data to the page data of a fax data file. A 1-D page (Modified Huffman, the
// coding of our files) keeps its data as it is, its bits put in our order; a 2-D page (Modified
// READ) is decoded line by line and coded again by our T.4 encoder. Every line is decoded, so
// that lines that do not decode can be told; they are kept, as far as they decoded, and a 1-D
// page that holds any is coded again from its rows too, so that every page of the output reads
// as the lines and pages it was read as here.
//
// A page without an RTC (the data ends first) ends with one after its last complete line, as
// repair ends it: a last line that the data cuts off is left out unless all its pixels decoded.
// A page left with no line is left out.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "faxdata/raw_g3.h"

namespace plyfax {

struct G3PageReport {
    long lines = 0;  // rows of the page as written
    // Lines that did not decode, by T4LineStatus (code_error, too_long, wrong_length).
    std::array<long, 3> bad = {};
    long bad_total = 0;
    long first_bad_byte = -1;  // the input's byte where the first bad line begins
    bool rtc_added = false;
    bool cut_line_left_out = false;
    bool left_out = false;  // no complete line
    bool recoded = false;   // a 1-D page coded again from its rows (bad lines, or its first
                            // line without an EOL in a byte with the RTC before it)
};

struct G3Conversion {
    G3Format format;
    std::vector<std::uint8_t> data;   // our page data: every page, each with its RTC
    std::vector<G3PageReport> pages;  // left-out pages included
};

// Converts the raw data `bytes` (as read), in the first of `orders` in which its lines decode
// best (see detect_g3_format). Throws ToolError when no line decodes in any of them.
G3Conversion convert_g3(std::vector<std::uint8_t> bytes, const std::vector<G3BitOrder>& orders);

}  // namespace plyfax
