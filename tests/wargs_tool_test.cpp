// The rewritten argument vector end to end: the built tools run as processes in temporary
// directories, their output, status and the bytes they leave compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace {

using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolOptions;
using testing_support::ToolResult;
using testing_support::write_file;

// Observes the rewritten arguments through two programs, one that joins fax files and one that
// prints the texts it receives. Each test fills its own temporary directory with put, starts a
// tool there with run, and reads the results with get and exists. Because run sets the working
// directory, relative patterns and output names refer to that directory.
const std::string plyjoin = PLYJOIN_PATH;
const std::string echo = WARGS_ECHO_PATH;
const std::string examples = EXAMPLES_DIR;

// Folds ASCII letters only and looks at each byte alone, so it predicts the tool's normalised text
// only for paths without backslashes or double-byte characters.
std::string lowered(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return s;
}

class WargsToolTest : public testing::Test {
  protected:
    TempDir dir;
    const std::string page1 = read_file(examples + "/page1-a4-normal.fax");
    const std::string page2 = read_file(examples + "/page2-a4-normal.fax");

    void put(const std::string& name, const std::string& bytes) {
        write_file(dir.file(name), bytes);
    }
    std::string get(const std::string& name) const { return read_file(dir.file(name)); }
    // lstat does not follow links, so a dangling link would count as existing too.
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::lstat(dir.file(name).c_str(), &st) == 0;
    }
    ToolResult run(const std::string& tool, const std::vector<std::string>& args,
                   ToolOptions options = {}) {
        // options is a copy, so the caller's object keeps its own cwd and can be used for further
        // runs.
        options.cwd = dir.path();
        return run_tool(tool, args, options);
    }
};

// The shell leaves '*.fax' alone; the start-up rewrite finds B.FAX and A.FAX and hands main
// a.fax, then b.fax.
TEST_F(WargsToolTest, WildcardJoinsMatchesInSortedOrder) {
    ASSERT_GT(page1.size(), 16u);
    // B is written before A, so the expected order does not simply repeat the order of creation.
    put("B.FAX", page2);
    put("A.FAX", page1);
    put("note.txt", "not fax data");
    ToolResult r = run(plyjoin, {"out", "*.fax"});
    // The count includes the destination: out.fax and the two sources make 3.
    EXPECT_EQ(r.out, "out.fax\na.fax\nb.fax\n\n3 files done.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The first page is kept whole, while the second loses its first 16 bytes when it is appended.
    EXPECT_EQ(get("out.fax"), page1 + page2.substr(16));
}

TEST_F(WargsToolTest, MixedCaseNamesOpenUnderTheirNormalisedText) {
    ::mkdir(dir.file("Pages").c_str(), 0755);
    put("Pages/Page2.Fax", page2);
    put("Pages/Page1.FAX", page1);
    ToolResult r = run(plyjoin, {"-V", "Joined", "PAGES/page*"});
    EXPECT_EQ(r.out, "");  // -V arrives as -v
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A new destination keeps the name as typed, normalised.
    EXPECT_EQ(get("joined.fax"), page1 + page2.substr(16));
}

TEST_F(WargsToolTest, FailuresBeforeAndAfterMain) {
    put("a.fax", page1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
        int status;
        bool destination_made;
    };
    // The arguments are all expanded before main starts, so a bad pattern in last place still
    // prevents out.fax from being made. A pattern without matches does reach main, which creates
    // the destination before failing on the source. An unknown option is reported, yet the run
    // goes on and ends with status 0.
    const Case cases[] = {
        {"illegal pattern ends before main",
         {"out", "a.fax", "ab[c"},
         "",
         "Illegal regular expression in AB[C\n",
         1,
         false},
        {"illegal directory component",
         {"out", "x[/*.fax"},
         "",
         "Illegal regular expression in X[\n",
         1,
         false},
        {"no match arrives as typed",
         {"out", "*.XYZ"},
         "out.fax\n",
         "*.xyz: Can't fileopen.\n",
         1,
         true},
        {"quoted arrives whole",
         {"out", "'A.FAX'"},
         "out.fax\n",
         "'a.fax': Can't fileopen.\n",
         1,
         true},
        {"options are normalised", {"-Q", "-V", "out"}, "", "q : Unknown option.\r\n", 0, true},
    };
    // The cases share one directory, so out.fax is removed before each run; a file left by an
    // earlier case would otherwise pass for one made by this case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(dir.file("out.fax").c_str());
        ToolResult r = run(plyjoin, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(exists("out.fax"), c.destination_made);
    }
}

// The whole vector as main receives it: count, every text, the closing null.
TEST_F(WargsToolTest, VectorKeepsArgumentOrderAndSortsEachGroup) {
    for (const char* name : {"B2.FAX", "b1.fax", "A1.FAX", "page2.fax", "page1.fax"}) {
        put(name, "x");
    }
    // The program name and six arguments make 7 texts, and b*.fax yields two instead of one, hence
    // 8. The b group stays ahead of the a group because sorting happens within one argument's
    // matches.
    ToolResult r = run(echo, {"-n", "OUT.FAX", "b*.fax", "a*.fax", "none*", "Sub\\X"});
    // The program's own path is normalised like the other texts, so the expected line is
    // lower-cased.
    EXPECT_EQ(r.out, "8\n0: " + lowered(echo) +
                         "\n1: -n\n2: out.fax\n3: b1.fax\n4: b2.fax\n5: a1.fax\n6: none*\n"
                         "7: sub/x\n8: (null)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = run(echo, {"-n"});
    EXPECT_EQ(r.out, "2\n0: " + lowered(echo) + "\n1: -n\n2: (null)\n");
}

TEST_F(WargsToolTest, AnyNumberOfArgumentsAndResults) {
    std::vector<std::string> args;
    std::string expected;
    // Plain arguments are not sorted: arg2 stays before arg10, as passed.
    for (int i = 0; i < 1000; ++i) {
        args.push_back("Arg" + std::to_string(i));
        expected += "arg" + std::to_string(i) + "\n";
    }
    // Starting at 1000 gives each name four digits, so byte order and numeric order agree for the
    // sorted matches.
    for (int i = 0; i < 300; ++i) {
        put("f" + std::to_string(1000 + i), "");
    }
    args.push_back("F*");
    for (int i = 0; i < 300; ++i) {
        expected += "f" + std::to_string(1000 + i) + "\n";
    }
    ToolResult r = run(echo, args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

TEST_F(WargsToolTest, TildeTakesHome) {
    ::mkdir(dir.file("home").c_str(), 0755);
    put("home/a.fax", "");
    const std::string home = dir.file("home");
    ToolOptions with_home;
    with_home.in_child = [home] { ::setenv("HOME", home.c_str(), 1); };
    ToolResult r = run(echo, {"~/*.FAX", "~"}, with_home);
    // The part taken from HOME is lower-cased along with the rest of the text.
    EXPECT_EQ(r.out, lowered(home) + "/a.fax\n" + lowered(home) + "\n");
    ToolOptions without_home;
    without_home.in_child = [] { ::unsetenv("HOME"); };
    r = run(echo, {"~", "~/x"}, without_home);
    // With HOME unset the tilde becomes empty text, but the argument is not dropped: the lone
    // tilde still prints as a blank line.
    EXPECT_EQ(r.out, "\n/x\n");
}

}  // namespace
