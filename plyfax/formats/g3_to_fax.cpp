// Raw G3 pages as our page data: bits copied for 1-D pages, lines decoded and coded again for
// 2-D ones, an RTC where the data ends without one.
#include "plyfax/formats/g3_to_fax.h"

#include <utility>

#include "faxdata/t4.h"
#include "faxdata/t4_mr.h"
#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// Appends bits [from, to) of `data` as whole bytes; the bits of the first and last byte outside
// the range become 0, which is fill before the next EOL.
void append_bits(std::vector<std::uint8_t>& out, const std::uint8_t* data, long from, long to) {
    if (to <= from) {
        return;
    }
    const long first = from / 8;
    const long last = (to - 1) / 8;
    const std::size_t at = out.size();
    out.insert(out.end(), data + first, data + last + 1);
    out[at] = static_cast<std::uint8_t>(out[at] & (0xFFu << (from % 8)));
    if (to % 8 != 0) {
        out.back() = static_cast<std::uint8_t>(out.back() & ((1u << (to % 8)) - 1));
    }
}

void append_rtc(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), std::begin(t4_rtc_bytes), std::end(t4_rtc_bytes));
}

void count_bad(G3PageReport& report, T4LineStatus status, long bit) {
    ++report.bad[static_cast<std::size_t>(status) - 1];
    if (report.bad_total++ == 0) {
        report.first_bad_byte = bit / 8;
    }
}

// Decodes the lines of `page`, coding each again into `out` when `recode`; the cut-off line at
// the end of an unfinished page is left out. `kept_to` is where the last line kept ends.
G3PageReport decode_page(const G3Data& data, const G3Page& page, bool recode,
                         T4LineDecoder& decoder, std::vector<std::uint8_t>& out, long& kept_to) {
    G3PageReport report;
    std::uint8_t row[t4_line_buffer_size] = {};
    std::uint8_t code[t4_max_encoded_line];
    decoder.begin_page();
    kept_to = page.start;
    for (const G3Line& line : page.lines) {
        const T4LineStatus status = decoder.decode(data.data(), line.start, line.end,
                                                   line.two_dimensional, recode ? row : nullptr);
        if (!line.closed && status != T4LineStatus::ok) {
            report.cut_line_left_out = true;
            break;
        }
        if (status != T4LineStatus::ok) {
            count_bad(report, status, line.start);
        }
        ++report.lines;
        kept_to = line.end;
        if (recode) {
            const int n = t4_encode_line(code, row, 0, 0);
            out.insert(out.end(), code, code + n);
        }
    }
    return report;
}

G3PageReport convert_page(const G3Data& data, const G3Page& page, bool two_dimensional,
                          T4LineDecoder& decoder, std::vector<std::uint8_t>& out) {
    const std::size_t page_at = out.size();
    long kept_to = 0;
    G3PageReport report = decode_page(data, page, two_dimensional, decoder, out, kept_to);
    if (report.lines == 0) {
        out.resize(page_at);
        report.left_out = true;
        return report;
    }
    // The page's bits keep their places in their bytes, and the bits in front of them in the
    // first byte become fill, which may stand before an EOL but not before a line's first code.
    const G3Line& first = page.lines.front();
    const bool starts_in_a_byte =
        page.start % 8 != 0 && (first.eol_start < page.start || first.eol_start == first.start);
    if (!two_dimensional && (report.bad_total != 0 || starts_in_a_byte)) {
        // A bad line's codes may run into the EOL after it, so that a reader of the page as it
        // stands would lose that EOL, or one of the RTC's: such a page is coded again from its
        // rows as they decoded, and so is one whose first line cannot keep its place.
        decode_page(data, page, true, decoder, out, kept_to);
        report.recoded = true;
    } else if (!two_dimensional) {
        append_bits(out, data.data(), page.start, page.finished ? page.end : kept_to);
        if (page.finished) {
            return report;
        }
    }
    append_rtc(out);
    report.rtc_added = !page.finished;
    return report;
}

}  // namespace

G3Conversion convert_g3(std::vector<std::uint8_t> bytes, const std::vector<G3BitOrder>& orders) {
    G3Conversion result;
    result.format = detect_g3_format(bytes, orders);
    if (result.format.good_lines == 0) {
        throw ToolError(std::string("no fax line found: this is not raw Group 3 (T.4) data") +
                        (orders.size() == 1
                             ? (orders.front() == G3BitOrder::lsb_first ? " in LSB-first bit order"
                                                                        : " in MSB-first bit order")
                             : ""));
    }
    const G3Data data(std::move(bytes), result.format.order);
    const bool recode = result.format.coding == G3Coding::two_dimensional;
    result.data.reserve(static_cast<std::size_t>(data.bytes()) + 64);
    T4LineDecoder decoder;
    for (const G3Page& page : split_g3_pages(data, result.format.coding)) {
        result.pages.push_back(convert_page(data, page, recode, decoder, result.data));
    }
    return result;
}

}  // namespace plyfax
