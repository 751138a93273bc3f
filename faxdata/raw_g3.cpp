// Raw G3 data: its bits in our order, its EOLs found by the runs of 0 bits in front of each
// 1 bit, its lines and pages cut at them, and the bit order and coding told by decoding the
// first lines every way.
#include "faxdata/raw_g3.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "faxdata/t4.h"
#include "faxdata/t4_mr.h"

namespace {

constexpr int eol_zeros = 11;
constexpr int rtc_eols = 6;
// The bytes that the readers of bits may load past the data (8 for a word, and one more).
constexpr std::size_t padding = 16;
// Detection decodes this many lines of each order and coding, from the first bytes only.
constexpr int lines_tried = 64;
constexpr std::size_t bytes_tried = 32 * 1024;

constexpr std::array<std::uint8_t, 256> make_reversed() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) {
            r |= ((b >> i) & 1) << (7 - i);
        }
        table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> reversed = make_reversed();

inline std::uint64_t peek(const std::uint8_t* data, long pos) {
    std::uint64_t word;
    std::memcpy(&word, data + (pos >> 3), sizeof word);
    return word >> (pos & 7);
}

// The positions of the 1 bits that end an EOL: bit p is one when bits p - 11 to p - 1 are 0
// and bit p is 1. Each word of the data is tested at once for the starts of eleven 0 bits
// followed by a 1; a window of 57 bits holds the 12 bits of every start among its first 45.
std::vector<long> find_eols(const std::uint8_t* p, long bits) {
    constexpr int step = 45;
    std::vector<long> eols;
    for (long pos = 0; pos < bits; pos += step) {
        const std::uint64_t w = peek(p, pos);
        const std::uint64_t z = ~w;
        const std::uint64_t z2 = z & (z >> 1);
        const std::uint64_t z4 = z2 & (z2 >> 2);
        const std::uint64_t z8 = z4 & (z4 >> 4);
        const std::uint64_t z11 = z8 & (z2 >> 8) & (z >> 10);
        std::uint64_t starts = z11 & (w >> eol_zeros) & ((std::uint64_t{1} << step) - 1);
        while (starts != 0) {
            const long eol = pos + std::countr_zero(starts) + eol_zeros;
            if (eol >= bits) {
                return eols;
            }
            eols.push_back(eol);
            starts &= starts - 1;
        }
    }
    return eols;
}

bool only_fill(const std::uint8_t* data, long pos, long end) {
    for (; pos < end; pos += 56) {
        const long n = std::min<long>(56, end - pos);
        if ((peek(data, pos) & ((std::uint64_t{1} << n) - 1)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void reverse_bits(std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = reversed[bytes[i]];
    }
}

G3Data::G3Data(std::vector<std::uint8_t> bytes, G3BitOrder order) : bytes_(std::move(bytes)) {
    bits_ = static_cast<long>(bytes_.size()) * 8;
    if (order == G3BitOrder::msb_first) {
        reverse_bits(bytes_.data(), bytes_.size());
    }
    bytes_.resize(bytes_.size() + padding, 0);
    eols_ = find_eols(bytes_.data(), bits_);
}

std::vector<G3Page> split_g3_pages(const G3Data& data, G3Coding coding) {
    const std::vector<long>& eols = data.eols();
    const std::uint8_t* p = data.data();
    const bool mr = coding == G3Coding::two_dimensional;
    std::vector<G3Page> pages;
    G3Page page;
    // The EOLs back to back so far, the first of them beginning at run_start.
    int run = 0;
    long run_start = 0;
    // One region after each EOL, and the one before the first.
    for (std::size_t k = 0; k <= eols.size(); ++k) {
        G3Line line;
        if (k == 0) {
            line.start = 0;
            line.eol_start = 0;
        } else {
            const long eol = eols[k - 1];
            line.eol_start = eol - eol_zeros;
            line.start = eol + 1;
            if (mr && line.start < data.bits()) {
                line.two_dimensional = ((peek(p, line.start) & 1) == 0);
                ++line.start;
            }
        }
        line.closed = k < eols.size();
        line.end = line.closed ? eols[k] - eol_zeros : data.bits();
        const bool empty = line.start >= line.end || only_fill(p, line.start, line.end);
        if (k > 0) {
            if (run == 0) {
                run_start = line.eol_start;
            }
            ++run;
            if (run == rtc_eols) {
                page.rtc_start = run_start;
                page.end = std::min(line.start, data.bits());
                page.finished = true;
                pages.push_back(std::move(page));
                page = G3Page();
                page.start = pages.back().end;
                run = 0;
                // The region after the RTC starts the next page.
            }
        }
        if (!empty) {
            page.lines.push_back(line);
            run = 0;
        }
    }
    if (!page.lines.empty()) {
        page.rtc_start = data.bits();
        page.end = data.bits();
        pages.push_back(std::move(page));
    }
    return pages;
}

G3Format detect_g3_format(const std::vector<std::uint8_t>& bytes,
                          const std::vector<G3BitOrder>& orders) {
    G3Format best;
    best.order = orders.front();
    for (int pass = 0; pass < 2 && best.good_lines == 0; ++pass) {
        // The first bytes tell as a rule; when none of their lines decodes, all of them.
        const std::size_t n = pass == 0 ? std::min(bytes.size(), bytes_tried) : bytes.size();
        if (pass == 1 && n == std::min(bytes.size(), bytes_tried)) {
            break;
        }
        for (G3BitOrder order : orders) {
            const G3Data data(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n), order);
            for (G3Coding coding : {G3Coding::one_dimensional, G3Coding::two_dimensional}) {
                T4LineDecoder decoder;
                long good = 0;
                int tried = 0;
                for (const G3Page& page : split_g3_pages(data, coding)) {
                    decoder.begin_page();
                    for (const G3Line& line : page.lines) {
                        if (pass == 0 && tried == lines_tried) {
                            break;
                        }
                        ++tried;
                        if (decoder.decode(data.data(), line.start, line.end, line.two_dimensional,
                                           nullptr) == T4LineStatus::ok) {
                            ++good;
                        }
                    }
                }
                if (good > best.good_lines) {
                    best = {order, coding, good};
                }
            }
        }
    }
    return best;
}

