// plyfax split as a process: one file per page byte for byte under the default or a given
// prefix, nothing written when a target exists (unless --force), and each error with its
// message, status 2 and no file left.
#include <sys/stat.h>

#include "plyfax_page_cli.h"
#include "tests/support/peers.h"

namespace {

using plyfax_page_cli::contains;
using plyfax_test::line_of;
using PlyfaxSplit = plyfax_page_cli::PageCommands;

TEST_F(PlyfaxSplit, OneFilePerPageByteForByte) {
    ::mkdir(file("out").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        const char* prefix;  // of the files written
    };
    const Case cases[] = {
        {{"split", "joined.fax"}, "joined"},
        {{"split", "joined.fax", "-o", "out/p"}, "out/p"},
        {{"split", "-", "-o", "in"}, "in"},  // standard input, from a pipe below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(line_of(c.args));
        const plyfax_test::ToolRun r =
            c.args[1] == "-"
                ? shell(std::string("cat joined.fax | ") + PLYFAX_PATH + " split - -o in")
                : plyfax(c.args);
        EXPECT_EQ(r.status, plyfax::exit_damage) << r.err;
        EXPECT_EQ(r.out + r.err, std::string("plyfax: ") +
                                     (c.args[1] == "-" ? "standard input" : "joined.fax") +
                                     ": page 2 has 2 bad lines: copied as they are\n");
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string(c.prefix) + "-00" + std::to_string(i + 1) + ".fax";
            ASSERT_TRUE(plyfax_test::file_exists(file(name))) << name;
            EXPECT_TRUE(read(name) == head + pages[static_cast<std::size_t>(i)]) << name;
        }
        EXPECT_FALSE(plyfax_test::file_exists(file(std::string(c.prefix) + "-004.fax")));
    }
    // Each file reads as its page did; page 2 keeps its bad lines.
    EXPECT_TRUE(
        contains(plyfax({"info", "joined-002.fax"}).out, "  page 1: 25 lines, 2 bad lines\n"));
    // An unfinished last page is split off as it is, and told.
    const plyfax_test::ToolRun cut = plyfax({"split", "cut.fax"});
    EXPECT_EQ(cut.status, plyfax::exit_damage) << cut.err;
    EXPECT_TRUE(read("cut-003.fax") == head + pages[2].substr(0, 300));
    EXPECT_EQ(cut.err,
              "plyfax: cut.fax: page 2 has 2 bad lines: copied as they are\n"
              "plyfax: cut.fax: page 3 is unfinished (it has no RTC): cut-003.fax holds it "
              "as it is; plyfax repair can end it\n");
}

// Pages of pbmtog3, which neither aligns its lines nor ends a page on a byte boundary, framed
// as fax data the way a join of raw G3 files holds them: each split file reads as its page.
TEST_F(PlyfaxSplit, PagesOfPbmtog3SplitWithoutDamage) {
    PLYJOIN_REQUIRE_PEER("pbmtog3");
    std::string fax = plyfax_fixtures::header();
    std::vector<plyfax_test::Bitmap> drawn;
    for (int i = 0; i < 3; ++i) {
        drawn.push_back(plyfax_fixtures::page(i));
        plyfax_test::write_file(file("p.pbm"), plyfax_test::to_p4(drawn.back()));
        const plyfax_test::ToolRun g3 =
            plyfax_test::run("pbmtog3", {"-reversebits", "p.pbm"}, dir.path());
        ASSERT_EQ(g3.status, 0) << g3.err;
        fax += g3.out;
    }
    plyfax_test::write_file(file("g.fax"), fax);
    const plyfax_test::ToolRun r = plyfax({"split", "g.fax"});
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "g-00" + std::to_string(i + 1) + ".fax";
        SCOPED_TRACE(name);
        const plyfax_test::ToolRun info = plyfax({"info", name});
        EXPECT_EQ(info.status, plyfax::exit_ok) << info.out;
        const plyfax_test::ToolRun pbm = plyfax({"topbm", name});
        const std::vector<plyfax_test::Bitmap> got = plyfax_test::parse_p4_stream(pbm.out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].bits == drawn[static_cast<std::size_t>(i)].bits);
    }
    // And picked in another order.
    const plyfax_test::ToolRun picked = plyfax({"pick", "g.fax", "--pages", "3,1,2", "-o", "-"});
    ASSERT_EQ(picked.status, plyfax::exit_ok) << picked.err;
    plyfax_test::write_file(file("picked.fax"), picked.out);
    EXPECT_TRUE(
        contains(plyfax({"info", "picked.fax"}).out,
                 "  page 1: 31 lines\n  page 2: 40 lines\n  page 3: 25 lines\n  no bad lines"));
}

TEST_F(PlyfaxSplit, ExistingFilesAreReplacedOnlyWithForce) {
    plyfax_test::write_file(file("joined-002.fax"), "old");
    plyfax_test::write_file(file("joined-003.fax"), "old");
    const std::vector<std::string> before = dir.entries();
    plyfax_test::ToolRun r = plyfax({"split", "joined.fax"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_EQ(r.err,
              "plyfax: joined-002.fax: exists (and 1 more of the 3 files split would "
              "write); nothing was written (--force replaces them)\n");
    EXPECT_EQ(dir.entries(), before);  // not even joined-001.fax
    EXPECT_EQ(read("joined-002.fax"), "old");
    r = plyfax({"split", "joined.fax", "--force"});
    EXPECT_EQ(r.status, plyfax::exit_damage) << r.err;
    EXPECT_TRUE(read("joined-002.fax") == head + pages[1]);
    EXPECT_TRUE(read("joined-003.fax") == head + pages[2]);
}

TEST_F(PlyfaxSplit, ErrorsLeaveNoFiles) {
    plyfax_test::write_file(file("a.pbm"), "P4\n8 1\n\x01");
    plyfax_test::write_file(file("empty.fax"), head);
    // A page file of an earlier split, split again under the prefix that names it.
    plyfax_test::write_file(file("p-001.fax"), head + pages[0]);
    ::mkdir(file("locked").c_str(), 0555);
    const std::vector<plyfax_test::Refusal> cases = {
        {{"split"}, "split needs a PREFIX for the files of standard input: -o PREFIX\nTry"},
        {{"split", "joined.fax", "-o", "-"}, "standard output cannot take them"},
        {{"split", "joined.fax", "-o", ""}, "needs a file name"},
        {{"split", "missing.fax"}, "plyfax: missing.fax: No such file or directory"},
        {{"split", "a.pbm"}, "plyfax: a.pbm: not fax data"},
        {{"split", "empty.fax"}, "plyfax: empty.fax: no pages"},
        {{"split", "p-001.fax", "-o", "p", "--force"},
         "plyfax: p-001.fax: the output is the same file as the input p-001.fax; nothing was "
         "written"},
        {{"split", "joined.fax", "-o", "nodir/p"}, "plyfax: nodir/p-001.fax: cannot create a file"},
        {{"split", "--force", "joined.fax", "-o", "nodir/p"}, "split stopped"},
    };
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    if (::geteuid() != 0) {  // root writes into a read-only directory
        const plyfax_test::ToolRun r = plyfax({"split", "joined.fax", "-o", "locked/p"});
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(r.err, "plyfax: locked/p-001.fax: cannot create a file")) << r.err;
    }
}

TEST_F(PlyfaxSplit, FailureHalfWayRemovesTheFilesMadeBeforeIt) {
    // The third file's name is taken by a directory, which cannot be replaced by a file.
    ::mkdir(file("joined-003.fax").c_str(), 0755);
    const std::vector<std::string> before = dir.entries();
    const plyfax_test::ToolRun r = plyfax({"split", "joined.fax", "--force"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "plyfax: joined-003.fax: is a directory\n")) << r.err;
    EXPECT_TRUE(contains(r.err,
                         "plyfax: joined.fax: split stopped; the files it had made are "
                         "removed again\n"))
        << r.err;
    EXPECT_EQ(dir.entries(), before);
}

}  // namespace
