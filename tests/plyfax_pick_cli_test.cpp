// plyfax pick as a process: every page of a joined file and any order of them byte for byte,
// from a file or a pipe, and each error with its message, status 2 and no output.
#include "plyfax_page_cli.h"

namespace {

using plyfax_page_cli::contains;
using PlyfaxPick = plyfax_page_cli::PageCommands;

TEST_F(PlyfaxPick, ChosenPagesByteForByte) {
    struct Case {
        const char* list;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {"1", {1}},
        {"2", {2}},
        {"3", {3}},
        {"3,1", {3, 1}},
        {"2-", {2, 3}},
        {"-2", {1, 2}},
        {"1,1,3-3", {1, 1, 3}},
        {"1-3", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        std::string want = head;
        for (int p : c.pages) {
            want += pages[static_cast<std::size_t>(p - 1)];
        }
        // Page 2 has bad lines: a copy of it is done, and its damage told.
        const bool damaged = std::find(c.pages.begin(), c.pages.end(), 2) != c.pages.end();
        const plyfax_test::ToolRun r =
            plyfax({"pick", "joined.fax", "--pages", c.list, "-o", "out.fax"});
        EXPECT_EQ(r.status, damaged ? plyfax::exit_damage : plyfax::exit_ok) << r.err;
        EXPECT_EQ(
            r.out + r.err,
            damaged ? "plyfax: joined.fax: page 2 has 2 bad lines: copied as they are\n" : "");
        EXPECT_TRUE(read("out.fax") == want);
        // From a pipe, to standard output: the same bytes.
        const plyfax_test::ToolRun piped = shell(std::string("cat joined.fax | ") + PLYFAX_PATH +
                                                 " pick --pages " + c.list + " -o -");
        EXPECT_EQ(piped.status, r.status) << piped.err;
        EXPECT_TRUE(piped.out == want);
    }
    // The copy of the page with bad lines reads as it did.
    ASSERT_EQ(plyfax({"pick", "joined.fax", "--pages", "2", "-o", "two.fax"}).status,
              plyfax::exit_damage);
    EXPECT_TRUE(contains(plyfax({"info", "two.fax"}).out, "  page 1: 25 lines, 2 bad lines\n"));
    // --page is --pages, as in topbm.
    ASSERT_EQ(plyfax({"pick", "joined.fax", "--page", "2", "-o", "two-again.fax"}).status,
              plyfax::exit_damage);
    EXPECT_TRUE(plyfax_test::read_file(file("two-again.fax")) ==
                plyfax_test::read_file(file("two.fax")));
}

TEST_F(PlyfaxPick, UnfinishedPageComesLastAndIsTold) {
    const plyfax_test::ToolRun r = plyfax({"pick", "cut.fax", "--pages", "1,3", "-o", "out.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage) << r.err;
    EXPECT_TRUE(read("out.fax") == head + pages[0] + pages[2].substr(0, 300));
    EXPECT_EQ(r.err,
              "plyfax: cut.fax: page 3 is unfinished (it has no RTC): copied as it is; "
              "plyfax repair can end it\n");
}

// Pages far into a file of over a MiB, which are found on the page workers: the same bytes,
// warnings and status, from a file or a pipe, and the existing error for a page past the end.
TEST_F(PlyfaxPick, FarPagesOfALongFile) {
    std::vector<std::string> long_pages;  // each with its RTC
    std::string big = head;
    for (int p = 0; p < 40; ++p) {
        const std::vector<std::string> rows =
            plyfax_fixtures::encode_rows(plyfax_fixtures::page(p % 3));
        std::string page;
        for (std::size_t r = 0; page.size() < 40000; ++r) {
            page += rows[r % rows.size()];
        }
        // Page 33 ends with the bad lines of the second sample page.
        long_pages.push_back(p == 32 ? page + pages[1] : page + plyfax_fixtures::rtc);
        big += long_pages.back();
    }
    plyfax_test::write_file(file("big.fax"), big);
    const std::string want = head + long_pages[35] + long_pages[2] + long_pages[32];
    const std::string told = "plyfax: big.fax: page 33 has 2 bad lines: copied as they are\n";
    const plyfax_test::ToolRun r =
        plyfax({"pick", "big.fax", "--pages", "36,3,33", "-o", "out.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage) << r.err;
    EXPECT_EQ(r.err, told);
    EXPECT_TRUE(read("out.fax") == want);
    const plyfax_test::ToolRun piped =
        shell(std::string("cat big.fax | ") + PLYFAX_PATH + " pick --pages 36,3,33 -o -");
    EXPECT_EQ(piped.status, plyfax::exit_damage) << piped.err;
    EXPECT_EQ(piped.err, "plyfax: standard input: page 33 has 2 bad lines: copied as they are\n");
    EXPECT_TRUE(piped.out == want);
    const plyfax_test::ToolRun past = plyfax({"pick", "big.fax", "--pages", "1,41", "-o", "x.fax"});
    EXPECT_NE(past.status, plyfax::exit_ok);
    EXPECT_EQ(past.err, "plyfax: big.fax: there is no page 41: the file has 40 pages\n");
}

TEST_F(PlyfaxPick, ErrorsLeaveNoOutput) {
    plyfax_test::write_file(file("old.fax"), "old");
    plyfax_test::write_file(file("a.pbm"), "P4\n8 1\n\x01");
    plyfax_test::write_file(file("empty.fax"), head);
    const std::vector<plyfax_test::Refusal> cases = {
        // Command line
        {{"pick", "joined.fax", "-o", "x.fax"},
         "pick needs the pages to keep: --pages LIST\n"
         "Try 'plyfax pick --help'"},
        {{"pick", "joined.fax", "--pages", "2"}, "pick needs an output file: -o OUT.fax"},
        {{"pick", "joined.fax", "--pages", "", "-o", "x.fax"}, "pick needs the pages to keep"},
        {{"pick", "joined.fax", "--pages", "0", "-o", "x.fax"},
         "plyfax: bad page list '0': pages count from 1, there is no page 0\nTry 'plyfax pick"},
        {{"pick", "joined.fax", "--pages", "3-1", "-o", "x.fax"}, "the range 3-1 runs backwards"},
        {{"pick", "joined.fax", "--pages", "1;2", "-o", "x.fax"}, "'1;2' is not a page"},
        {{"pick", "joined.fax", "--pages", "1,,2", "-o", "x.fax"}, "an empty item"},
        // The input
        {{"pick", "joined.fax", "--pages", "2,4", "-o", "x.fax"},
         "plyfax: joined.fax: there is no page 4: the file has 3 pages"},
        {{"pick", "joined.fax", "--pages", "7-", "-o", "x.fax"}, "there is no page 7"},
        {{"pick", "cut.fax", "--pages", "3,1", "-o", "x.fax"},
         "plyfax: cut.fax: page 3 is unfinished (it has no RTC), so the page after it"},
        {{"pick", "missing.fax", "--pages", "1", "-o", "x.fax"},
         "plyfax: missing.fax: No such file or directory"},
        {{"pick", "a.pbm", "--pages", "1", "-o", "x.fax"}, "plyfax: a.pbm: not fax data"},
        {{"pick", "empty.fax", "--pages", "1", "-o", "x.fax"}, "plyfax: empty.fax: no pages"},
        // The output
        {{"pick", "joined.fax", "--pages", "1", "-o", "joined.fax"},
         "plyfax: joined.fax: the output is the same file as the input joined.fax"},
        {{"pick", "joined.fax", "--pages", "1", "-o", "nodir/x.fax"},
         "plyfax: nodir/x.fax: cannot create a file in nodir"},
        {{"pick", "joined.fax", "--pages", "1", "-o", "/dev/full"},
         "plyfax: /dev/full: write error"},
        {{"pick", "joined.fax", "--pages", "1", "-o", "."}, "plyfax: .: is a directory"},
        {{"pick", "joined.fax", "--pages", "9", "-o", "old.fax"}, "there is no page 9"},
    };
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    EXPECT_EQ(read("old.fax"), "old");
    EXPECT_TRUE(read("joined.fax") == joined);
}

}  // namespace
