// plyfax repair as a process: the unfinished last page ended or left out, whole files copied,
// what changed told on standard error, and each error with status 2 and no output.
#include "plyfax_page_cli.h"

namespace {

using plyfax_page_cli::contains;
using plyfax_test::line_of;
using PlyfaxRepair = plyfax_page_cli::PageCommands;

TEST_F(PlyfaxRepair, UnfinishedPageEndedOrLeftOut) {
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(2));
    // The rows of page 3 that the first 300 bytes hold whole.
    std::string kept;
    int whole = 0;
    while (kept.size() + rows[static_cast<std::size_t>(whole)].size() <= 300) {
        kept += rows[static_cast<std::size_t>(whole++)];
    }
    ASSERT_GT(whole, 0);
    ASSERT_LT(kept.size(), 300u);
    const std::string n = std::to_string(whole);
    struct Case {
        std::vector<std::string> args;
        std::string want;
        std::string err;
    };
    const Case cases[] = {
        {{"repair", "cut.fax", "-o", "out.fax"},
         head + pages[0] + pages[1] + kept + plyfax_fixtures::rtc,
         "plyfax: cut.fax: page 3 was unfinished (no RTC): ended with an RTC after line " + n +
             ", its last complete line; the line cut off after it is dropped (" +
             std::to_string(300 - kept.size()) +
             " bytes)\n"
             "plyfax: cut.fax: page 2 has 2 bad lines: kept as they are\n"},
        {{"repair", "cut.fax", "-o", "out.fax", "--drop-unfinished"},
         head + pages[0] + pages[1],
         "plyfax: cut.fax: page 3 was unfinished (no RTC): left out, " + std::to_string(whole + 1) +
             " lines in 300 bytes\n"
             "plyfax: cut.fax: page 2 has 2 bad lines: kept as they are\n"},
        {{"repair", "joined.fax", "-o", "out.fax"},
         joined,
         "plyfax: joined.fax: nothing needed changing: every page ends with an RTC; the output "
         "is a copy\n"
         "plyfax: joined.fax: page 2 has 2 bad lines: kept as they are\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(line_of(c.args));
        const plyfax_test::ToolRun r = plyfax(c.args);
        EXPECT_EQ(r.status, plyfax::exit_damage) << r.err;  // page 2's bad lines, at least
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(read("out.fax") == c.want);
        // The output is whole: info finds every page finished.
        EXPECT_FALSE(contains(plyfax({"info", "out.fax"}).out, "unfinished"));
    }
    // From a pipe to standard output: the same bytes and the same account.
    const plyfax_test::ToolRun piped =
        shell(std::string("cat cut.fax | ") + PLYFAX_PATH + " repair -o -");
    EXPECT_EQ(piped.status, plyfax::exit_damage) << piped.err;
    EXPECT_TRUE(piped.out == cases[0].want);
    EXPECT_TRUE(contains(piped.err, "plyfax: standard input: page 3 was unfinished")) << piped.err;
}

TEST_F(PlyfaxRepair, ErrorsLeaveNoOutput) {
    plyfax_test::write_file(file("a.pbm"), "P4\n8 1\n\x01");
    const std::vector<plyfax_test::Refusal> cases = {
        {{"repair", "cut.fax"}, "repair needs an output file: -o OUT.fax\nTry 'plyfax repair"},
        {{"repair", "cut.fax", "-o", "x.fax", "--drop-unfinished=no"}, "disallowed flag override"},
        {{"repair", "missing.fax", "-o", "x.fax"}, "plyfax: missing.fax: No such file"},
        {{"repair", "a.pbm", "-o", "x.fax"}, "plyfax: a.pbm: not fax data"},
        {{"repair", "cut.fax", "-o", "cut.fax"},
         "plyfax: cut.fax: the output is the same file as the input cut.fax"},
        {{"repair", "cut.fax", "-o", "nodir/x.fax"}, "plyfax: nodir/x.fax: cannot create"},
        {{"repair", "cut.fax", "-o", "/dev/full"}, "plyfax: /dev/full: write error"},
    };
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    EXPECT_TRUE(read("cut.fax") == unfinished);
}

}  // namespace
