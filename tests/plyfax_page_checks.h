// The comparison of two page summaries field by field, for tests that walk the same data in
// two ways and must get the same account.
#pragma once

#include <gtest/gtest.h>

#include "plyfax/pages/pages.h"

namespace plyfax_test {

inline void expect_same_page(const plyfax::PageSummary& p, const plyfax::PageSummary& q) {
    EXPECT_EQ(p.lines, q.lines);
    EXPECT_EQ(p.finished, q.finished);
    EXPECT_EQ(p.lead_bits, q.lead_bits);
    EXPECT_EQ(p.data_start, q.data_start);
    EXPECT_EQ(p.data_end, q.data_end);
    EXPECT_EQ(p.end, q.end);
    EXPECT_EQ(p.first_line_bit, q.first_line_bit);
    EXPECT_EQ(p.leading_eols, q.leading_eols);
    EXPECT_EQ(p.leading_eol_ends, q.leading_eol_ends);
    EXPECT_EQ(p.longest_bad_run, q.longest_bad_run);
    EXPECT_EQ(p.bad.total, q.bad.total);
    EXPECT_EQ(p.bad.by_kind, q.bad.by_kind);
    EXPECT_EQ(p.bad.first_offset, q.bad.first_offset);
}

}  // namespace plyfax_test
