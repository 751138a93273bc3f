// A fixed corpus of damaged page data, and what the codec made of it when the corpus was
// recorded: every decode result, cursor position, line and EOL search along the way. Any change
// to the decoder or the searches that alters one of them shows here. The corpus is generated
// from fixed seeds; tests/data/t4_damaged_pages.txt holds one hash of the whole trace per case.
// To record it anew (only when a change of behaviour is intended), run
//   T4_GOLDEN_WRITE=tests/data/t4_damaged_pages.txt build/t4_test --gtest_filter='T4Golden.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "t4_support.h"
#include "tests/support/bitmap.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

// Numbers from the generator itself: std::mt19937 gives the same sequence everywhere, unlike
// the standard distributions.
class Rng {
  public:
    explicit Rng(unsigned seed) : gen_(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(gen_() % n); }

  private:
    std::mt19937 gen_;
};

// Lines of random runs: short runs (halftone-like), long runs, and noise.
std::vector<Line> random_run_lines(int count, Rng& rng) {
    std::vector<Line> lines;
    for (int i = 0; i < count; ++i) {
        Line line{};
        const unsigned kind = rng.below(3);
        int x = 0;
        bool black = rng.below(2) == 1;
        while (x < t4_line_width) {
            const int run = kind == 0   ? 1 + static_cast<int>(rng.below(4))
                            : kind == 1 ? 1 + static_cast<int>(rng.below(700))
                                        : 1 + static_cast<int>(rng.below(30));
            if (black) {
                t4_testing::fill_black(line, x, std::min(x + run, t4_line_width));
            }
            x += run;
            black = !black;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<Line> drawn_lines(int count, unsigned seed) {
    const testing_support::Bitmap b = testing_support::draw_page(t4_line_width, count, seed);
    std::vector<Line> lines(static_cast<std::size_t>(count), Line{});
    for (int y = 0; y < count; ++y) {
        std::memcpy(lines[static_cast<std::size_t>(y)].data(), b.bits.data() + y * t4_line_bytes,
                    t4_line_bytes);
    }
    return lines;
}

// The page coded bit by bit from the code lists (not by t4_encode_line), with its RTC.
Bytes coded(const std::vector<Line>& lines, bool rtc = true) {
    Bytes out;
    for (const Line& line : lines) {
        const Bytes code = t4_testing::reference_encode_line(line);
        out.insert(out.end(), code.begin(), code.end());
    }
    if (rtc) {
        const Bytes mark = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
        out.insert(out.end(), mark.begin(), mark.end());
    }
    return out;
}

void flip_bits(Bytes& data, int flips, Rng& rng) {
    for (int i = 0; i < flips && !data.empty(); ++i) {
        data[rng.below(static_cast<unsigned>(data.size()))] ^=
            static_cast<std::uint8_t>(1u << rng.below(8));
    }
}

Bytes random_bytes(std::size_t n, Rng& rng, unsigned zero_in) {
    Bytes data(n);
    for (auto& b : data) {
        b = rng.below(zero_in) == 0 ? 0 : static_cast<std::uint8_t>(rng.below(256));
    }
    return data;
}

struct Case {
    std::string name;
    Bytes data;
};

std::vector<Case> corpus() {
    std::vector<Case> cases;
    Rng rng(20261220);
    const std::vector<Line> text = drawn_lines(120, 3);
    const std::vector<Line> runs = random_run_lines(120, rng);
    std::vector<Line> long_page = drawn_lines(900, 5);  // well past one load
    const std::vector<Line> more_runs = random_run_lines(300, rng);
    long_page.insert(long_page.end(), more_runs.begin(), more_runs.end());

    cases.push_back({"text page", coded(text)});
    cases.push_back({"random runs", coded(runs)});
    cases.push_back({"long page", coded(long_page)});
    cases.push_back({"text page without RTC", coded(text, false)});
    for (int flips : {1, 4, 30, 300}) {
        for (int k = 0; k < 3; ++k) {
            Bytes d = coded(k == 2 ? long_page : k == 1 ? runs : text);
            flip_bits(d, flips, rng);
            cases.push_back(
                {"flipped " + std::to_string(flips) + " bits, page " + std::to_string(k), d});
        }
    }
    for (int k = 0; k < 8; ++k) {
        Bytes d = coded(k % 2 == 0 ? text : long_page, k % 3 != 0);
        d.resize(rng.below(static_cast<unsigned>(d.size())));
        if (!d.empty() && k % 4 == 1) {
            d.back() &= static_cast<std::uint8_t>((1u << rng.below(8)) - 1);  // cut inside a byte
        }
        cases.push_back({"cut off " + std::to_string(k), d});
    }
    for (int k = 0; k < 6; ++k) {
        // Random bytes in place of some lines' code.
        Bytes d = coded(k % 2 == 0 ? text : runs);
        for (int j = 0; j < 5; ++j) {
            const unsigned at = rng.below(static_cast<unsigned>(d.size()));
            const unsigned n = 1 + rng.below(200);
            for (unsigned i = at; i < at + n && i < d.size(); ++i) {
                d[i] = static_cast<std::uint8_t>(rng.below(256));
            }
        }
        cases.push_back({"random lines " + std::to_string(k), d});
    }
    for (int k = 0; k < 4; ++k) {
        // Bytes taken out or zero fill put in, so that lines run together or get long EOLs.
        Bytes d = coded(long_page);
        for (int j = 0; j < 20; ++j) {
            const auto at = static_cast<long>(rng.below(static_cast<unsigned>(d.size())));
            if (k % 2 == 0) {
                d.erase(d.begin() + at, d.begin() + std::min<long>(at + 1 + rng.below(40),
                                                                   static_cast<long>(d.size())));
            } else {
                d.insert(d.begin() + at, 1 + rng.below(3000), 0);
            }
        }
        cases.push_back(
            {(k % 2 == 0 ? "bytes taken out " : "zero fill put in ") + std::to_string(k), d});
    }
    for (unsigned zero_in : {2u, 4u, 1000000u}) {
        cases.push_back({"random bytes, 1 in " + std::to_string(zero_in) + " zero",
                         random_bytes(30000, rng, zero_in)});
    }
    for (int pairs : {900, 3000}) {
        // A line of codes of no pixels (white 0, black 0) longer than the buffered data ahead.
        Bytes d = coded(std::vector<Line>(text.begin(), text.begin() + 60), false);
        std::string bits = "000000000001";
        for (int i = 0; i < pairs; ++i) {
            bits += "00110101 0000110111";
        }
        const Bytes zero_line = t4_testing::stream_bytes(bits + "1100 000000000001");
        d.insert(d.end(), zero_line.begin(), zero_line.end());
        const Bytes rest = coded(runs);
        d.insert(d.end(), rest.begin(), rest.end());
        cases.push_back({"long line of zero runs " + std::to_string(pairs), d});
    }
    cases.push_back({"all zero", Bytes(20000, 0)});
    cases.push_back({"all one", Bytes(20000, 0xFF)});

    // More cases of every kind of damage at once, for a wider check by hand: with
    // T4_GOLDEN_EXTRA=n, record with one version of the codec and compare with another
    // (T4_GOLDEN_FILE names the record to compare with).
    const char* extra = std::getenv("T4_GOLDEN_EXTRA");
    const int extra_cases = extra != nullptr ? std::atoi(extra) : 0;
    for (int k = 0; k < extra_cases; ++k) {
        Rng r(1000u + static_cast<unsigned>(k));
        const unsigned base = r.below(3);
        Bytes d = coded(base == 0 ? text : base == 1 ? runs : long_page, r.below(4) != 0);
        flip_bits(d, static_cast<int>(r.below(40)), r);
        for (unsigned j = r.below(6); j > 0 && !d.empty(); --j) {
            const unsigned at = r.below(static_cast<unsigned>(d.size()));
            switch (r.below(3)) {
                case 0:
                    d.erase(d.begin() + at,
                            d.begin() + std::min<std::size_t>(at + 1 + r.below(30), d.size()));
                    break;
                case 1:
                    d.insert(d.begin() + at, 1 + r.below(2000), 0);
                    break;
                default:
                    for (unsigned i = at; i < at + 1 + r.below(100) && i < d.size(); ++i) {
                        d[i] = static_cast<std::uint8_t>(r.below(256));
                    }
            }
        }
        if (r.below(3) == 0) {
            d.resize(r.below(static_cast<unsigned>(d.size()) + 1));
        }
        cases.push_back({"extra " + std::to_string(k), d});
    }
    return cases;
}

// The trace of one case, as numbers; hashed for the golden file.
class Trace {
  public:
    void add(long v) {
        for (int i = 0; i < 8; ++i) {
            hash_ = (hash_ ^ static_cast<std::uint8_t>(v >> (8 * i))) * 1099511628211ull;
        }
        ++count_;
    }
    void add_position() {
        const T4Position p = t4_testing::position();
        add(p.offset);
        add(p.bit);
    }
    std::string text() const {
        std::ostringstream s;
        s << count_ << " " << std::hex << hash_;
        return s.str();
    }

  private:
    std::uint64_t hash_ = 14695981039346656037ull;
    long count_ = 0;
};

enum class Lines { decoded, decoded_unseen, skipped };

// Decodes line after line as plyfax does: after a failed line back 8 bits (the EOL's first
// bits may have been taken) and on to the next EOL, after -5 on from where it stands. The
// trace has the lines' pixels unless they are skipped (t4_skip_line) or unseen.
void decode_with_resync(const Bytes& data, Trace& trace, std::set<int>& seen,
                        Lines lines = Lines::decoded) {
    const bool skip = lines == Lines::skipped;
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    for (int calls = 0; calls < 200000; ++calls) {
        Line line;
        line.fill(0xA5);
        const int r = skip ? t4_skip_line() : t4_decode_line(line.data());
        seen.insert(r > 0 && r != t4_line_width ? 1 : r);
        trace.add(r);
        trace.add_position();
        trace.add(t4_line_held_codes() ? 1 : 0);
        if (lines == Lines::decoded) {
            for (std::uint8_t b : line) {
                trace.add(b);
            }
        }
        if (r == t4_end_of_data) {
            trace.add(skip ? t4_skip_line() : t4_decode_line(line.data()));  // and again
            return;
        }
        if (r < 0) {
            if (r != t4_past_buffer) {
                t4_move_bits(-8);
            }
            trace.add(t4_find_eol());
            trace.add_position();
        }
    }
    ADD_FAILURE() << "no end of data";
}

// Decodes on after every failure, wherever the cursor stands.
void decode_straight_on(const Bytes& data, Trace& trace) {
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    for (int calls = 0; calls < 400000; ++calls) {
        Line line;
        line.fill(0x3C);
        const int r = t4_decode_line(line.data());
        trace.add(r);
        trace.add_position();
        trace.add(line[0] | line[100] << 8 | line[t4_line_bytes] << 16);
        if (r == t4_end_of_data) {
            return;
        }
    }
    ADD_FAILURE() << "no end of data";
}

// The page ends, then the EOLs one by one.
void search(const Bytes& data, Trace& trace) {
    {
        t4_testing::DataStream stream(data);
        t4_testing::begin(stream);
        while (t4_skip_to_page_end() == 0) {
            trace.add_position();
        }
        trace.add_position();
    }
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    while (t4_find_eol() == 0) {
        trace.add_position();
    }
    trace.add_position();
}

// The encoder on the lines the corpus is made from, with a few margins.
void encode(Trace& trace) {
    Rng rng(77);
    std::vector<Line> lines = random_run_lines(200, rng);
    const std::vector<Line> text = drawn_lines(100, 9);
    lines.insert(lines.end(), text.begin(), text.end());
    std::uint8_t out[t4_max_encoded_line + 8];
    for (Line& line : lines) {
        for (int margins : {0, 1, 2}) {
            const int left = margins == 0 ? 0 : static_cast<int>(rng.below(300));
            const int right = margins == 0 ? 0 : static_cast<int>(rng.below(300));
            const int n = t4_encode_line(out, line.data(), left, right);
            trace.add(n);
            for (int i = 0; i < n; ++i) {
                trace.add(out[i]);
            }
        }
    }
}

std::map<std::string, std::string> golden() {
    std::map<std::string, std::string> out;
    const char* file = std::getenv("T4_GOLDEN_FILE");
    std::ifstream in(file != nullptr ? file : T4_GOLDEN_PATH);
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos) {
            out[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return out;
}

TEST(T4Golden, DamagedPagesGiveTheRecordedResults) {
    std::map<std::string, std::string> got;
    std::set<int> seen;
    for (const Case& c : corpus()) {
        Trace decoded;
        decode_with_resync(c.data, decoded, seen);
        Trace straight;
        decode_straight_on(c.data, straight);
        Trace searched;
        search(c.data, searched);
        got[c.name + " / decode"] = decoded.text();
        got[c.name + " / decode on"] = straight.text();
        got[c.name + " / search"] = searched.text();
    }
    Trace encoded;
    encode(encoded);
    got["encoder"] = encoded.text();

    if (const char* path = std::getenv("T4_GOLDEN_WRITE"); path != nullptr) {
        std::ofstream out(path);
        out << "# The codec's results on the damaged-page corpus of t4_golden_test.cpp:\n"
               "# case<TAB>numbers in the trace, and their hash.\n";
        for (const auto& [name, text] : got) {
            out << name << '\t' << text << '\n';
        }
        ASSERT_TRUE(out.flush()) << "cannot write " << path;
        GTEST_SKIP() << "recorded into " << path;
    }
    // The corpus reaches every result of the decoder (1 stands for a length other than 1728).
    EXPECT_EQ(seen, (std::set<int>{-5, -4, -3, -2, -1, 0, 1, t4_line_width}));
    const std::map<std::string, std::string> expected = golden();
    ASSERT_FALSE(expected.empty()) << "no golden results in " << T4_GOLDEN_PATH;
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, text] : got) {
        const auto it = expected.find(name);
        if (it == expected.end()) {
            ADD_FAILURE() << name << ": not in the golden file";
        } else {
            EXPECT_EQ(text, it->second) << name;
        }
    }
}

// Skipping lines gives what decoding them gives, but for the pixels.
TEST(T4Golden, SkippedLinesGiveTheSameResults) {
    for (const Case& c : corpus()) {
        SCOPED_TRACE(c.name);
        std::set<int> seen;
        Trace skipped;
        decode_with_resync(c.data, skipped, seen, Lines::skipped);
        Trace decoded;
        decode_with_resync(c.data, decoded, seen, Lines::decoded_unseen);
        EXPECT_EQ(skipped.text(), decoded.text());
    }
}

// The page reader passing whole lines over tells the rest as telling every line does, on the
// damaged pages too: the same lines that are not whole, the same page ends and the same window
// dependence, and between them as many whole lines as it tells.
TEST(T4Golden, WholeLinesPassedOverLeaveTheRestAsTold) {
    auto summary = [](const T4PageReader& r, T4Event event) {
        std::ostringstream out;
        if (event == T4Event::line) {
            const T4Line& l = r.line();
            out << "line " << static_cast<int>(l.kind) << ' ' << l.pixels << ' ' << l.first_bit
                << ' ' << l.end << ' ' << l.window_dependent;
        } else if (event == T4Event::page_end) {
            const T4Page& p = r.page();
            out << "page " << p.start_bit << ' ' << p.first_line_bit << ' ' << p.leading_eols << ' '
                << p.end_bit << ' ' << p.data_end << ' ' << p.finished;
        } else {
            out << "end " << r.data_end() << ' ' << r.window_dependent();
        }
        return out.str();
    };
    for (const Case& c : corpus()) {
        SCOPED_TRACE(c.name);
        std::string every;
        {
            T4PageReader r(c.data, 0);
            long whole = 0;
            for (T4Event e = T4Event::line; e != T4Event::end_of_data;) {
                e = r.next(nullptr);
                if (e == T4Event::line && r.line().kind == T4LineKind::whole) {
                    ++whole;
                    continue;
                }
                every += std::to_string(whole) + " whole, " + summary(r, e) + "\n";
                whole = 0;
            }
        }
        std::string passing;
        {
            T4PageReader r(c.data, 0);
            for (T4Event e = T4Event::line; e != T4Event::end_of_data;) {
                long whole = 0;
                e = r.next_past_whole_lines(whole);
                passing += std::to_string(whole) + " whole, " + summary(r, e) + "\n";
            }
        }
        EXPECT_EQ(passing, every);
    }
}

}  // namespace
