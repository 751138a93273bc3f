// Repair, byte for byte: whole files kept as they are, an unfinished last page ended after its
// last complete line (or kept whole when only its RTC is missing) or left out, and lines that
// failed to decode kept wherever they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/repair.h"
#include "plyfax_fax_fixtures.h"

namespace {

using namespace plyfax_fixtures;
using Change = plyfax::RepairPlan::Change;

// One repair's outcome: the plan, for its counts and kind of change, and the bytes written from
// it, for comparison with the expected file.
struct Repaired {
    plyfax::RepairPlan plan;
    std::string bytes;
};

// Plans and writes a repair entirely in memory files. `in` has to outlive both calls, since the
// plan is made from its stream and descriptor and the writing uses the descriptor again.
Repaired repair(const std::string& file, bool drop) {
    MemoryFile in(file);
    Repaired r{plyfax::plan_repair(in.stream(), in.fd(), drop), {}};
    MemoryFile out("");
    plyfax::write_repair(in.fd(), r.plan, out.stream());
    std::fflush(out.stream());
    // The output began empty, so the position after writing is its length.
    r.bytes.resize(static_cast<std::size_t>(std::ftell(out.stream())));
    // Going back to the start is also what lets a stream that was just written be read.
    std::rewind(out.stream());
    EXPECT_EQ(std::fread(r.bytes.data(), 1, r.bytes.size(), out.stream()), r.bytes.size());
    return r;
}

plyfax::FaxScan scan_bytes(const std::string& bytes) {
    MemoryFile f(bytes);
    return plyfax::scan_fax(f.stream(), nullptr);
}

TEST(PlyfaxRepair, UnfinishedLastPageEndsAfterItsLastCompleteLine) {
    const std::string p1 = encode_page(page(0)) + rtc;
    // 25 lines: 0 and 13 to 24 white (4 bytes each), 1 to 12 text.
    std::vector<std::string> rows = encode_rows(page(1));
    const std::string r = join(rows);
    auto first = [&](std::size_t n) {
        return join({rows.begin(), rows.begin() + static_cast<long>(n)});
    };
    // Page 2 with a line of 640 pixels (row 5) and a bad EOL (row 9): kept as they are.
    std::vector<std::string> damaged = rows;
    // 640 pixels fall short of the 1728 of a full row, so the line decodes but has the wrong
    // width.
    damaged[5] = pack({eol, white_mu_640, white_0});
    // Nine zeros and a one, where an EOL needs at least eleven zeros before its one.
    damaged[9] = pack({eol, white_2, "0000000001"});
    auto first_damaged = [&](std::size_t n) {
        return join({damaged.begin(), damaged.begin() + static_cast<long>(n)});
    };
    const std::string h = header();
    struct Case {
        const char* name;
        std::string file;
        bool drop;
        std::string expected;
        Change change;
        long lines_kept;  // of the unfinished page
        long lines_dropped;
        long output_bad;  // bad lines in the output
    };
    // A bad line is kept when others follow it, but not when it ends an unfinished page: cut after
    // row 5, the page keeps rows 0 to 4 and drops one line. A cut inside the RTC drops no line,
    // since all 25 rows are complete.
    const Case cases[] = {
        // Nothing to change: the output is the input, bad lines, trailing fill and all
        {"finished pages", h + p1 + r + rtc, false, h + p1 + r + rtc, Change::none, 0, 0, 0},
        {"bad lines, finished", h + join(damaged) + rtc + p1, false, h + join(damaged) + rtc + p1,
         Change::none, 0, 0, 2},
        {"zero fill after the RTC", h + p1 + std::string(7, '\0'), false,
         h + p1 + std::string(7, '\0'), Change::none, 0, 0, 0},
        {"no page data", h, false, h, Change::none, 0, 0, 0},
        // Ended with an RTC
        {"cut inside a line", h + p1 + first(7) + rows[7].substr(0, 9), false,
         h + p1 + first(7) + rtc, Change::ended, 7, 1, 0},
        {"only the RTC is missing", h + p1 + r, false, h + p1 + r + rtc, Change::ended, 25, 0, 0},
        {"cut inside the RTC", h + p1 + r + rtc.substr(0, 5), false, h + p1 + r + rtc,
         Change::ended, 25, 0, 0},
        {"cut inside the RTC's first byte", h + p1 + r + rtc.substr(0, 1), false,
         h + p1 + r + rtc.substr(0, 1) + rtc, Change::ended, 25, 0, 0},
        {"cut inside the next line's EOL", h + p1 + first(9) + rows[9].substr(0, 1), false,
         h + p1 + first(9) + rows[9].substr(0, 1) + rtc, Change::ended, 9, 0, 0},
        {"one whole line, no RTC", h + p1 + rows[0], false, h + p1 + rows[0] + rtc, Change::ended,
         1, 0, 0},
        {"a line cut before its last code", h + p1 + r.substr(0, r.size() - 2), false,
         h + p1 + first(24) + rtc, Change::ended, 24, 1, 0},
        {"stray bits after a whole line", h + p1 + r + pack({"00000001"}), false,
         h + p1 + first(24) + rtc, Change::ended, 24, 1, 0},
        {"bad lines before the cut", h + p1 + first_damaged(12) + damaged[12].substr(0, 6), false,
         h + p1 + first_damaged(12) + rtc, Change::ended, 12, 1, 2},
        {"a bad line last", h + first_damaged(6), false, h + first_damaged(5) + rtc, Change::ended,
         5, 1, 0},
        // Left out
        {"asked to", h + p1 + r, true, h + p1, Change::left_out, 0, 25, 0},
        {"asked to, cut inside a line", h + p1 + first(3) + rows[3].substr(0, 4), true, h + p1,
         Change::left_out, 0, 4, 0},
        {"no complete line", h + p1 + rows[1].substr(0, 6), false, h + p1, Change::left_out, 0, 1,
         0},
        {"the only page", h + rows[2].substr(0, 6), false, h, Change::left_out, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Repaired got = repair(c.file, c.drop);
        // Compared as a bool so that a failure prints the two sizes and not the binary contents.
        EXPECT_TRUE(got.bytes == c.expected)
            << got.bytes.size() << " bytes, not " << c.expected.size();
        EXPECT_EQ(got.plan.change, c.change);
        EXPECT_EQ(got.plan.lines_kept, c.lines_kept);
        EXPECT_EQ(got.plan.lines_dropped, c.lines_dropped);
        // An added RTC is six 12-bit EOLs, 9 bytes, which hide part of what was dropped from the
        // size difference. With 5 bytes of a cut RTC, the output is 4 bytes longer than the input:
        // -4 + 9 gives the 5 dropped.
        EXPECT_EQ(got.plan.bytes_dropped, static_cast<long>(c.file.size()) -
                                              static_cast<long>(c.expected.size()) +
                                              (got.plan.add_rtc ? 9 : 0));
        // The output is scanned afresh, so these checks don't rest on the plan's own counts.
        const plyfax::FaxScan out = scan_bytes(got.bytes);
        EXPECT_FALSE(out.unfinished());
        EXPECT_EQ(out.bad.total, c.output_bad);
        // Only an ended page is sure to be the output's last. With the page left out, `back()`
        // would be the page before it, or there would be none at all.
        if (c.change == Change::ended) {
            EXPECT_EQ(out.pages.back().lines, c.lines_kept);
        }
    }
}

TEST(PlyfaxRepair, PageLeftOutTakesItsBitsInTheByteBefore) {
    // Page 1's RTC is one bit late; page 2 follows it at once with codes, and is cut off.
    std::string bits = "0" + bits_of(encode_page(page(0)));
    for (int i = 0; i < 6; ++i) {
        bits += eol;
    }
    // Skips the first 12 bits, the length of an EOL, and takes 40 bits of what follows.
    bits += bits_of(encode_rows(page(1))[1]).substr(12, 40);
    const std::string file = header() + pack({bits});
    const Repaired got = repair(file, true);
    ASSERT_EQ(got.plan.change, Change::left_out);
    ASSERT_EQ(got.plan.scan.pages.size(), 2u);
    // Without shared bits the case under test would not arise, and the checks below would pass for
    // nothing.
    ASSERT_NE(got.plan.scan.pages[1].lead_bits, 0);
    const plyfax::FaxScan out = scan_bytes(got.bytes);
    // The shared byte holds the end of page 1's RTC and has to stay, yet page 2's bits in it must
    // not read as another page.
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_FALSE(out.unfinished());
    EXPECT_EQ(out.pages[0].lines, 40);
}

TEST(PlyfaxRepair, NotFaxDataIsRefused) {
    // A bitmap of 8 by 1 pixels: planning itself throws, before there is a plan to write.
    MemoryFile in("P4\n8 1\n\x01");
    EXPECT_THROW(plyfax::plan_repair(in.stream(), in.fd(), false), plyfax::ToolError);
}

}  // namespace
