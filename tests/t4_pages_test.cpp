// The page reader on its own: lines and pages with their bit extents, in both bit orders and
// from any source, RTCs with fill before any of their EOLs, pages that begin inside a byte,
// faults as results, and lines within the span the codec promises read the same wherever its
// window lies.
#include "faxdata/t4_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;
using t4_testing::stream_bits;
using t4_testing::stream_bytes;

// What the reader told, event by event; `pixels` for lines.
struct Told {
    T4Event event;
    T4Line line;
    T4Page page;
    Line pixels{};
};

std::vector<Told> read_all(T4PageReader& reader) {
    std::vector<Told> told;
    for (;;) {
        Told t{};
        t.event = reader.next(t.pixels.data());
        if (t.event == T4Event::line) {
            t.line = reader.line();
        } else if (t.event == T4Event::page_end) {
            t.page = reader.page();
        }
        told.push_back(t);
        if (t.event == T4Event::end_of_data) {
            return told;
        }
    }
}

std::vector<Told> read_all(const Bytes& data, std::int64_t offset = 0) {
    T4PageReader reader(data, offset);
    return read_all(reader);
}

bool same_pixels(const Line& a, const Line& b) {
    return std::memcmp(a.data(), b.data(), t4_line_bytes) == 0;
}

// The two accounts agree, event by event, `shift` bytes apart.
void expect_same(const std::vector<Told>& a, const std::vector<Told>& b, std::int64_t shift = 0) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        ASSERT_EQ(a[i].event, b[i].event);
        if (a[i].event == T4Event::line) {
            EXPECT_EQ(a[i].line.kind, b[i].line.kind);
            EXPECT_EQ(a[i].line.pixels, b[i].line.pixels);
            EXPECT_EQ(a[i].line.first_bit + 8 * shift, b[i].line.first_bit);
            EXPECT_EQ(a[i].line.end < 0 ? -1 : a[i].line.end + shift, b[i].line.end);
            EXPECT_TRUE(same_pixels(a[i].pixels, b[i].pixels));
        } else if (a[i].event == T4Event::page_end) {
            const T4Page& p = a[i].page;
            const T4Page& q = b[i].page;
            EXPECT_EQ(p.start_bit + 8 * shift, q.start_bit);
            EXPECT_EQ(p.first_line_bit + 8 * shift, q.first_line_bit);
            EXPECT_EQ(p.leading_eols, q.leading_eols);
            EXPECT_EQ(p.data_end + shift, q.data_end);
            EXPECT_EQ(p.end + shift, q.end);
            EXPECT_EQ(p.end_bit + 8 * shift, q.end_bit);
            EXPECT_EQ(p.finished, q.finished);
        }
    }
}

long count(const std::vector<Told>& told, T4Event event) {
    return std::count_if(told.begin(), told.end(), [&](const Told& t) { return t.event == event; });
}

std::string rtc_bits(int fill_before, int fill) {
    std::string bits;
    for (int i = 0; i < 6; ++i) {
        if (i == fill_before) {
            bits += std::string(static_cast<std::size_t>(fill), '0');
        }
        bits += t4_testing::eol_bits;
    }
    return bits;
}

// Two pages as our encoder writes them.
const std::vector<Line>& first_lines() {
    static const std::vector<Line> lines = t4_testing::text_page(30, 7);
    return lines;
}
const std::vector<Line>& second_lines() {
    static const std::vector<Line> lines = t4_testing::random_lines(12, 8);
    return lines;
}

TEST(T4Pages, GivesEachLineAndPageWithItsExtent) {
    const Bytes one = t4_testing::encode_page(first_lines());
    const Bytes two = t4_testing::encode_page(second_lines());
    Bytes data = one;
    data.insert(data.end(), two.begin(), two.end());
    const std::vector<Told> told = read_all(data, 16);
    ASSERT_EQ(told.size(), first_lines().size() + second_lines().size() + 3);

    std::size_t i = 0;
    std::int64_t page_start = 16;
    for (const auto* lines : {&first_lines(), &second_lines()}) {
        std::int64_t line_start = page_start;  // each line: an EOL, runs, fill
        for (const Line& expected : *lines) {
            const Told& t = told[i++];
            ASSERT_EQ(t.event, T4Event::line);
            EXPECT_EQ(t.line.kind, T4LineKind::whole);
            EXPECT_EQ(t.line.pixels, t4_line_width);
            EXPECT_EQ(t.line.first_bit, line_start * 8 + 12);
            EXPECT_FALSE(t.line.window_dependent);
            EXPECT_TRUE(same_pixels(t.pixels, expected));
            line_start = t.line.end;
        }
        const Told& end = told[i++];
        ASSERT_EQ(end.event, T4Event::page_end);
        EXPECT_TRUE(end.page.finished);
        EXPECT_EQ(end.page.start_bit, page_start * 8);
        EXPECT_EQ(end.page.first_line_bit, page_start * 8 + 12);
        EXPECT_EQ(end.page.leading_eols, 1);  // the EOL of its first line, taken alone
        EXPECT_EQ(end.page.data_end, line_start);
        EXPECT_EQ(end.page.end, line_start + 9);
        EXPECT_EQ(end.page.end_bit, (line_start + 9) * 8);
        page_start = end.page.end;
    }
    EXPECT_EQ(told[i].event, T4Event::end_of_data);
    EXPECT_EQ(page_start, 16 + static_cast<std::int64_t>(data.size()));
}

TEST(T4Pages, ReadsTheSameFromEitherBitOrderAndAnySource) {
    Bytes data = t4_testing::encode_page(first_lines());
    const Bytes two = t4_testing::encode_page(second_lines());
    data.insert(data.end(), two.begin(), two.end());
    const std::vector<Told> expected = read_all(data);

    // Raw G3 of other fax software: the first bit of each byte in bit 7.
    Bytes reversed = data;
    for (std::uint8_t& b : reversed) {
        std::uint8_t r = 0;
        for (int k = 0; k < 8; ++k) {
            r = static_cast<std::uint8_t>(r | ((b >> k) & 1) << (7 - k));
        }
        b = r;
    }
    {
        T4PageReader reader(reversed, 0, T4BitOrder::msb_first);
        expect_same(expected, read_all(reader));
    }
    // A source that gives a few bytes at a time, as a pipe may.
    for (const T4BitOrder order : {T4BitOrder::lsb_first, T4BitOrder::msb_first}) {
        const Bytes& bytes = order == T4BitOrder::lsb_first ? data : reversed;
        std::size_t at = 0;
        std::size_t step = 0;
        T4PageReader reader(
            [&](std::uint8_t* buffer, std::size_t size) -> std::ptrdiff_t {
                const std::size_t n = std::min({size, bytes.size() - at, 1 + step++ % 7});
                std::memcpy(buffer, bytes.data() + at, n);
                at += n;
                return static_cast<std::ptrdiff_t>(n);
            },
            0, order);
        expect_same(expected, read_all(reader));
        EXPECT_FALSE(reader.read_failed());
    }
}

// Passing whole lines over tells everything else as telling every line does: the same events
// but the whole lines, which are counted, each page opened where its first line is, and the
// same window dependence; on clean pages, pages with bits flipped, data cut inside a line, and
// a whole line longer than the decoder's window promise (codes of no pixels before its run).
TEST(T4Pages, WholeLinesPassedOverLeaveTheRestAsTold) {
    Bytes clean = t4_testing::encode_page(first_lines());
    const Bytes two = t4_testing::encode_page(second_lines());
    clean.insert(clean.end(), two.begin(), two.end());
    std::string long_line(t4_testing::eol_bits);
    for (int k = 0; k < 700; ++k) {
        long_line += t4_testing::code_bits(0, false) + t4_testing::code_bits(0, true);
    }
    long_line += t4_testing::run_bits(t4_line_width, false);
    const Bytes long_page = stream_bytes(long_line + rtc_bits(6, 0));
    ASSERT_GE(long_page.size(), t4_window_independent_bytes);
    std::vector<Bytes> cases = {clean, Bytes(clean.begin(), clean.begin() + 700), long_page};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Bytes damaged = clean;
        for (unsigned k = 0; k < seed; ++k) {
            const std::size_t at = (seed * 7919 + k * 104729) % damaged.size();
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1u << ((seed + k) % 8)));
        }
        cases.push_back(damaged);
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        T4PageReader every(cases[c], 5);
        const std::vector<Told> all = read_all(every);
        T4PageReader passing(cases[c], 5);
        std::size_t i = 0;
        for (;;) {
            long whole = 0;
            const T4Event event = passing.next_past_whole_lines(whole);
            for (; i < all.size() && all[i].event == T4Event::line &&
                   all[i].line.kind == T4LineKind::whole;
                 ++i, --whole) {
                ASSERT_TRUE(passing.page_open() || event == T4Event::page_end);
                EXPECT_LE(passing.page().first_line_bit, all[i].line.first_bit);
            }
            EXPECT_EQ(whole, 0);
            ASSERT_LT(i, all.size());
            ASSERT_EQ(event, all[i].event);
            if (event == T4Event::line) {
                EXPECT_EQ(passing.line().kind, all[i].line.kind);
                EXPECT_EQ(passing.line().first_bit, all[i].line.first_bit);
                EXPECT_EQ(passing.line().end, all[i].line.end);
            } else if (event == T4Event::page_end) {
                const T4Page& p = passing.page();
                const T4Page& q = all[i].page;
                EXPECT_EQ(p.start_bit, q.start_bit);
                EXPECT_EQ(p.first_line_bit, q.first_line_bit);
                EXPECT_EQ(p.leading_eols, q.leading_eols);
                EXPECT_EQ(p.leading_eol_ends[0], q.leading_eol_ends[0]);
                EXPECT_EQ(p.leading_eol_ends[1], q.leading_eol_ends[1]);
                EXPECT_EQ(p.end_bit, q.end_bit);
                EXPECT_EQ(p.data_end, q.data_end);
                EXPECT_EQ(p.finished, q.finished);
            }
            ++i;
            if (event == T4Event::end_of_data) {
                break;
            }
        }
        EXPECT_EQ(i, all.size());
        EXPECT_EQ(passing.window_dependent(), every.window_dependent());
        EXPECT_EQ(passing.data_end(), every.data_end());
    }
}

TEST(T4Pages, FillBeforeAnyEolOfAnRtcAndAPageThatBeginsInsideAByte) {
    std::string first;
    for (const Line& l : first_lines()) {
        first += stream_bits(t4_testing::reference_encode_line(l));
    }
    std::string second;
    for (const Line& l : second_lines()) {
        second += stream_bits(t4_testing::reference_encode_line(l));
    }
    const auto rows = static_cast<std::int64_t>(first.size());  // bits, a whole number of bytes
    for (int before = 0; before < 6; ++before) {
        for (const int fill : {1, 3, 8, 13}) {
            SCOPED_TRACE("fill of " + std::to_string(fill) + " before EOL " +
                         std::to_string(before + 1));
            const Bytes data =
                stream_bytes(first + rtc_bits(before, fill) + second + rtc_bits(6, 0));
            const std::vector<Told> told = read_all(data);
            ASSERT_EQ(count(told, T4Event::page_end), 2);
            const auto n1 = first_lines().size();
            const T4Page& p1 = told[n1].page;
            ASSERT_EQ(told[n1].event, T4Event::page_end);
            EXPECT_TRUE(p1.finished);
            // Fill before the RTC's first EOL stays with the last line.
            EXPECT_EQ(p1.data_end, before == 0 ? (rows + fill + 7) / 8 : rows / 8);
            EXPECT_EQ(p1.end_bit, rows + fill + 72);
            EXPECT_EQ(p1.end, (rows + fill + 72 + 7) / 8);
            // Page 2 begins where the RTC ended, inside a byte, with its lines' own EOLs.
            const T4Page& p2 = told[n1 + 1 + second_lines().size()].page;
            EXPECT_TRUE(p2.finished);
            EXPECT_EQ(p2.start_bit, p1.end_bit);
            EXPECT_EQ(p2.first_line_bit, p1.end_bit + 12);
            for (std::size_t i = 0; i < second_lines().size(); ++i) {
                const Told& t = told[n1 + 1 + i];
                ASSERT_EQ(t.event, T4Event::line);
                EXPECT_EQ(t.line.kind, T4LineKind::whole);
                EXPECT_TRUE(same_pixels(t.pixels, second_lines()[i]));
            }
        }
    }
}

TEST(T4Pages, TheOnePageRule) {
    const std::string eol(t4_testing::eol_bits);
    const std::string white_line = eol + t4_testing::run_bits(1728, false);
    const std::string rtc = rtc_bits(6, 0);
    struct Case {
        const char* name;
        std::string bits;
        long pages;
        long lines;
        bool last_finished;
    } cases[] = {
        {"six EOLs before any line end no page", rtc + white_line + rtc, 1, 1, true},
        {"EOLs alone after the last RTC are no page", white_line + rtc + eol + eol, 1, 1, true},
        {"five EOLs are empty lines", white_line + eol + eol + eol + eol + white_line + rtc, 1, 2,
         true},
        {"a page without an RTC is unfinished", white_line + rtc + white_line + white_line, 2, 3,
         false},
        {"a line cut off by the end of the data", white_line + eol + "0011", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Told> told = read_all(stream_bytes(c.bits));
        EXPECT_EQ(count(told, T4Event::page_end), c.pages);
        EXPECT_EQ(count(told, T4Event::line), c.lines);
        ASSERT_GE(told.size(), 2u);
        EXPECT_EQ(told[told.size() - 2].event, T4Event::page_end);
        EXPECT_EQ(told[told.size() - 2].page.finished, c.last_finished);
    }
    // The cut-off line: no end, and the unfinished page ends at the end of the data.
    const Bytes cut = stream_bytes(white_line + eol + "0011");
    const std::vector<Told> told = read_all(cut);
    EXPECT_EQ(told[1].line.kind, T4LineKind::cut_off);
    EXPECT_EQ(told[1].line.end, -1);
    EXPECT_EQ(told[2].page.data_end, static_cast<std::int64_t>(cut.size()));
    EXPECT_EQ(told[2].page.end, static_cast<std::int64_t>(cut.size()));
}

TEST(T4Pages, AReadErrorEndsTheDataAndIsTold) {
    const Bytes data = t4_testing::encode_page(first_lines());
    bool given = false;
    T4PageReader reader(
        [&](std::uint8_t* buffer, std::size_t size) -> std::ptrdiff_t {
            if (given) {
                return -1;
            }
            given = true;
            const std::size_t n = std::min<std::size_t>(size, 100);
            std::memcpy(buffer, data.data(), n);
            return static_cast<std::ptrdiff_t>(n);
        },
        0);
    const std::vector<Told> told = read_all(reader);
    EXPECT_TRUE(reader.read_failed());
    EXPECT_EQ(reader.data_end(), 100);
    EXPECT_EQ(told.back().event, T4Event::end_of_data);
    EXPECT_EQ(told[told.size() - 2].event, T4Event::page_end);
    EXPECT_FALSE(told[told.size() - 2].page.finished);
}

TEST(T4Pages, ReadersAndTheCodecsOwnInputStandSideBySide) {
    const Bytes one = t4_testing::encode_page(first_lines());
    const Bytes two = t4_testing::encode_page(second_lines());
    const std::vector<Told> alone_one = read_all(one);
    const std::vector<Told> alone_two = read_all(two);
    const t4_testing::DataStream stream(one);
    t4_testing::begin(stream);
    T4PageReader a(one, 0);
    T4PageReader b(two, 0);
    std::vector<Told> told_a;
    std::vector<Told> told_b;
    Line line{};
    std::size_t codec_lines = 0;
    bool a_done = false;
    bool b_done = false;
    while (!a_done || !b_done) {
        for (auto [reader, told, done] :
             {std::tuple{&a, &told_a, &a_done}, std::tuple{&b, &told_b, &b_done}}) {
            if (*done) {
                continue;
            }
            Told t{};
            t.event = reader->next(t.pixels.data());
            t.line = reader->line();
            t.page = reader->page();
            told->push_back(t);
            *done = t.event == T4Event::end_of_data;
        }
        if (codec_lines < first_lines().size()) {
            int result = t4_decode_line(line.data());
            if (result == 0) {
                result = t4_decode_line(line.data());  // the page's first EOL, alone
            }
            ASSERT_EQ(result, t4_line_width);
            EXPECT_TRUE(same_pixels(line, first_lines()[codec_lines]));
            ++codec_lines;
        }
    }
    expect_same(alone_one, told_a);
    expect_same(alone_two, told_b);
}

// Lines within the span the codec promises, and one past it, after `prefix` bytes of blank
// lines and fill, so that they stand at every place in the decoder's window.
std::string probe_bits(std::size_t long_line_bytes) {
    const std::string eol(t4_testing::eol_bits);
    const std::string white_1728 = t4_testing::run_bits(1728, false);
    const std::string pair_of_nothing =
        t4_testing::code_bits(0, false) + t4_testing::code_bits(0, true);  // 18 bits
    std::string bits;
    // A whole line of 1728 pixels after runs of none.
    bits += eol;
    for (std::size_t b = 0; b + 18 + 40 < long_line_bytes * 8; b += 18) {
        bits += pair_of_nothing;
    }
    bits += white_1728;
    // A whole line with a long fill before the EOL that closes it.
    bits += eol + white_1728 + std::string(8 * (long_line_bytes - 8), '0');
    // A line of 1 bits (white 7, black 2, ...) that runs past the line's end, and 1 bits up to
    // the next EOL: the search spans about as much as the promise.
    bits += eol + std::string(8 * (long_line_bytes - 200), '1');
    bits += eol + white_1728;
    return bits;
}

TEST(T4Pages, LinesWithinThePromisedSpanReadTheSameAtEveryPlaceInTheWindow) {
    const std::string eol(t4_testing::eol_bits);
    // 64 bytes: an EOL, a white line and fill.
    const std::string blank = eol + t4_testing::run_bits(1728, false) + std::string(483, '0');
    ASSERT_EQ(blank.size(), 512u);
    const std::string probe = probe_bits(t4_window_independent_bytes - 8);
    // Past the promise: runs of none over more bytes than a window may hold ahead.
    std::string beyond = eol;
    for (std::size_t b = 0; b < 8 * 2000; b += 18) {
        beyond += t4_testing::code_bits(0, false) + t4_testing::code_bits(0, true);
    }
    beyond += t4_testing::run_bits(1728, false) + rtc_bits(6, 0);
    const std::vector<Told> reference = read_all(stream_bytes(probe + rtc_bits(6, 0)));
    ASSERT_EQ(count(reference, T4Event::line), 4);
    EXPECT_EQ(reference[0].line.kind, T4LineKind::whole);
    EXPECT_EQ(reference[1].line.kind, T4LineKind::whole);
    EXPECT_EQ(reference[2].line.kind, T4LineKind::too_long);
    EXPECT_EQ(reference[3].line.kind, T4LineKind::whole);

    const Bytes blank_bytes = stream_bytes(blank);
    const Bytes probe_bytes = stream_bytes(probe + beyond);
    bool beyond_overran = false;
    for (std::size_t prefix = 0; prefix < 8300; ++prefix) {
        Bytes data;
        for (std::size_t i = 0; i < prefix / 64; ++i) {
            data.insert(data.end(), blank_bytes.begin(), blank_bytes.end());
        }
        data.resize(prefix);  // fill before the probe's first EOL
        data.insert(data.end(), probe_bytes.begin(), probe_bytes.end());
        T4PageReader reader(data, 0);
        Told t{};
        for (std::size_t i = 0; i < prefix / 64; ++i) {
            ASSERT_EQ(reader.next(nullptr), T4Event::line);
        }
        std::vector<Told> told;
        for (int i = 0; i < 5; ++i) {
            t.event = reader.next(t.pixels.data());
            t.line = reader.line();
            told.push_back(t);
        }
        SCOPED_TRACE("prefix " + std::to_string(prefix));
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(told[i].event, T4Event::line);
            EXPECT_FALSE(told[i].line.window_dependent);
            EXPECT_EQ(told[i].line.kind, reference[i].line.kind);
            EXPECT_EQ(told[i].line.first_bit,
                      reference[i].line.first_bit + 8 * static_cast<std::int64_t>(prefix));
            EXPECT_EQ(told[i].line.end, reference[i].line.end + static_cast<std::int64_t>(prefix));
            EXPECT_TRUE(same_pixels(told[i].pixels, reference[i].pixels));
        }
        // The line past the promise is flagged wherever it stands, and somewhere it overruns.
        ASSERT_EQ(told[4].event, T4Event::line);
        EXPECT_TRUE(told[4].line.window_dependent);
        beyond_overran = beyond_overran || told[4].line.kind == T4LineKind::overrun;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_TRUE(beyond_overran);
}

TEST(T4Pages, AlignedStartPutsAWholeEolBeforeTheFirstBit) {
    for (std::int64_t first = 8; first < 40; ++first) {
        SCOPED_TRACE(first);
        const T4AlignedStart s = t4_aligned_start(first);
        // The zero bytes, the patched byte: at least eleven 0 bits, then the 1 just before
        // `first`, and `first` keeps its place in its byte.
        std::string bits(8 * static_cast<std::size_t>(s.zero_bytes), '0');
        const std::int64_t one = first - 1;
        EXPECT_EQ(s.from, one / 8);
        for (int k = 0; k < 8; ++k) {
            const bool data_bit = ((s.keep_mask >> k) & 1) != 0;
            const bool is_one = ((s.eol_bit >> k) & 1) != 0;
            EXPECT_EQ(data_bit, s.from * 8 + k >= one);
            EXPECT_EQ(is_one, s.from * 8 + k == one);
            if (s.from * 8 + k < one) {
                bits += '0';
            }
        }
        EXPECT_GE(bits.size(), 11u);
        EXPECT_LE(bits.size(), 18u);
    }
}

}  // namespace
