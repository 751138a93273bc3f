// plyfax and plyjoin as processes: round trips from PBM images to fax data and back, joins
// checked with info, damaged files reported with their counts, and every error path with its
// message, its status and no output left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plyfax_cli_fixture.h"

namespace {

using namespace plyfax_cli;

TEST_F(PlyfaxCli, FromPbmThenToPbmGivesThePagesBack) {
    make_pages();
    ToolRun made = plyfax({"frompbm", "two.pbm", "plain.pbm", "-o", "a.fax"});
    ASSERT_EQ(made.status, plyfax::exit_ok) << made.err;
    EXPECT_EQ(made.out + made.err, "");
    const std::vector<Bitmap> want = {pages[0], plyfax_test::centre_on_fax_line(pages[1]),
                                      pages[2]};
    expect_same(topbm({"topbm", "a.fax"}), want);
    expect_same(topbm({"topbm", "a.fax", "--page", "2"}), {want[1]});
    expect_same(topbm({"topbm", "--page=3", "a.fax", "-o", "p.pbm"}), {});
    expect_same(plyfax_test::parse_p4_stream(read_file(file("p.pbm"))), {want[2]});

    ToolRun info = plyfax({"info", "a.fax"});
    EXPECT_EQ(info.status, plyfax::exit_ok) << info.err;
    const std::string size = std::to_string(read_file(file("a.fax")).size() - 16);
    EXPECT_EQ(info.out, "a.fax: fax data, Normal resolution, A4 paper, " + size +
                            " bytes of page data\n"
                            "  3 pages\n"
                            "  page 1: 120 lines\n"
                            "  page 2: 60 lines\n"
                            "  page 3: 80 lines\n"
                            "  no bad lines\n");
}

TEST_F(PlyfaxCli, HeaderOptionsAndStandardInput) {
    make_pages();
    struct Case {
        std::vector<std::string> options;
        char byte9, byte10;
        const char* info;
    };
    const Case cases[] = {
        {{}, 0x00, 0x00, "Normal resolution, A4 paper"},
        {{"--fine", "--b4"}, 0x40, 0x01, "Fine resolution, B4 paper"},
        {{"--b4", "--a4", "--fine", "--normal"}, 0x00, 0x00, "Normal resolution, A4 paper"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"frompbm", "-", "-oh.fax"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun r = plyfax_test::run(PLYFAX_PATH, args, dir.path(), file("plain.pbm"));
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        const std::string fax = read_file(file("h.fax"));
        EXPECT_EQ(fax.substr(0, 4), std::string("SF\x01\x00", 4));
        EXPECT_EQ(fax[9], c.byte9);
        EXPECT_EQ(fax[10], c.byte10);
        EXPECT_TRUE(contains(plyfax({"info", "h.fax"}).out, c.info));
    }
}

TEST_F(PlyfaxCli, JoinedFilesReadAsOnePageSequence) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "first.fax"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"frompbm", "plain.pbm", "-o", "second.fax"}).status, plyfax::exit_ok);
    ToolRun join = plyjoin({"joined", "first", "second.fax"});
    ASSERT_EQ(join.status, plyfax::exit_ok) << join.err;
    ToolRun info = plyfax({"info", "joined.fax"});
    EXPECT_EQ(info.status, plyfax::exit_ok);
    EXPECT_TRUE(contains(info.out,
                         "  3 pages\n  page 1: 120 lines\n  page 2: 60 lines\n"
                         "  page 3: 80 lines\n  no bad lines\n"))
        << info.out;
    expect_same(topbm({"topbm", "joined.fax"}),
                {pages[0], plyfax_test::centre_on_fax_line(pages[1]), pages[2]});
    // The joined page data is the two files' page data, unchanged.
    EXPECT_EQ(read_file(file("joined.fax")),
              read_file(file("first.fax")) + read_file(file("second.fax")).substr(16));
}

TEST_F(PlyfaxCli, DamagedFilesAreReportedWithTheirCounts) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    const std::string fax = read_file(file("a.fax"));
    std::string flipped = fax;
    flipped[400] = static_cast<char>(flipped[400] ^ 0x24);
    write_file(file("flipped.fax"), flipped);
    write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
    write_file(file("cut.fax"), fax.substr(0, fax.size() / 2));

    ToolRun r = plyfax({"info", "flipped.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.out, "  2 pages\n  page 1: 12")) << r.out;
    EXPECT_TRUE(contains(r.out, "bad line")) << r.out;
    EXPECT_TRUE(contains(r.out, "the first at byte offset 3")) << r.out;  // in bytes 300-400

    r = plyfax({"info", "nortc.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.out,
                         "  2 pages\n  page 1: 120 lines\n"
                         "  page 2: 60 lines, 1 bad line, unfinished (no RTC)\n"
                         "  1 bad line (cut off 1), the first at byte offset "))
        << r.out;

    r = plyfax({"info", "cut.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.out, "  1 page\n  page 1: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "unfinished (no RTC)")) << r.out;

    // Converting keeps every line and tells the damage.
    r = plyfax({"topbm", "flipped.fax", "-o", "f.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.err, "plyfax: flipped.fax: page 1: ")) << r.err;
    std::vector<Bitmap> got = plyfax_test::parse_p4_stream(read_file(file("f.pbm")));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GE(got[0].height, 119);  // a resync may take the line after the damage with it
    EXPECT_EQ(got[1].height, 60);

    r = plyfax({"topbm", "nortc.fax", "-o", "n.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.err, "page 2 is unfinished")) << r.err;
    got = plyfax_test::parse_p4_stream(read_file(file("n.pbm")));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].height, 60);
    EXPECT_TRUE(got[1].bits == plyfax_test::centre_on_fax_line(pages[1]).bits);

    r = plyfax({"info", "a.fax", "nortc.fax", "a.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);  // one bad file among good ones
}

// The JSON report, read back by an independent parser (python's json module), which checks it
// against the same file's plain report.
TEST_F(PlyfaxCli, InfoJsonIsOneObjectAFileThatScriptsCanRead) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    const std::string fax = read_file(file("a.fax"));
    write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
    write_file(file("short.fax"), "SF");
    ToolRun r = plyfax({"info", "--json", "a.fax", "nortc.fax", "short.fax", "missing.fax"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "plyfax: missing.fax: ")) << r.err;
    write_file(file("report.json"), r.out);
    const char* check = R"(
import json, sys
objs = [json.loads(line) for line in open(sys.argv[1])]
assert len(objs) == 4, objs
a, n, s, m = objs
assert a["file"] == "a.fax" and a["fax"] and a["resolution"] == "Normal" and a["paper"] == "A4"
assert a["page_count"] == 2 and a["finished"] and a["bad_lines"] == 0
assert [p["lines"] for p in a["pages"]] == [120, 60]
assert a["pages"][0]["data_start"] == 16 and a["pages"][1]["end"] == 16 + a["data_bytes"]
assert a["pages"][0]["end"] == a["pages"][1]["data_start"]
assert all(p["first_bad_offset"] is None for p in a["pages"])
assert not n["finished"] and n["bad_lines"] == 1
p2 = n["pages"][1]
assert not p2["finished"] and p2["bad_by_kind"]["cut_off"] == 1 and p2["first_bad_offset"] > 16
assert s == {"file": "short.fax", "fax": False, "header_bytes": 2}, s
assert m["file"] == "missing.fax" and "error" in m
print("ok")
)";
    ToolRun py = plyfax_test::run("python3", {"-c", check, "report.json"}, dir.path());
    EXPECT_EQ(py.status, 0) << py.err << r.out;
    EXPECT_EQ(py.out, "ok\n");
}

// A page too long to be held until its end (about 9,700 lines) is written in a second pass;
// the pages before it come from the first, and the images are the same either way.
TEST_F(PlyfaxCli, TopbmWritesAPageLongerThanItHoldsInASecondPass) {
    const Bitmap long_page = plyfax_test::draw_page(1728, 12000, 21);
    write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(long_page) +
                                   plyfax_test::to_p4(pages[2]));
    ASSERT_EQ(plyfax({"frompbm", "in.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    expect_same(topbm({"topbm", "a.fax"}), {pages[0], long_page, pages[2]});
    expect_same(topbm({"topbm", "a.fax", "--page", "2"}), {long_page});
    expect_same(topbm({"topbm", "a.fax", "--page", "3"}), {pages[2]});
    ToolRun r = plyfax_test::run(PLYFAX_PATH, {"topbm", "-"}, dir.path(), file("a.fax"));
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    expect_same(plyfax_test::parse_p4_stream(r.out), {pages[0], long_page, pages[2]});
}

TEST_F(PlyfaxCli, ErrorsNameTheFileAndLeaveNoOutput) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    write_file(file("empty.fax"), std::string("SF\x01\x00", 4) + std::string(12, '\0'));
    write_file(file("wide.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1729, 5, 1)));
    write_file(file("grey.pgm"), "P5\n1 1\n255\n\x80");
    write_file(file("cut.pbm"), plyfax_test::to_p4(pages[0]).substr(0, 1000));
    write_file(file("old.out"), "old");
    write_file(file("big.fax"), std::string("SF\x01\x00", 4) + std::string(12, '\0'));
    std::filesystem::resize_file(file("big.fax"), (1ull << 31) + 16);  // sparse
    const std::vector<plyfax_test::Refusal> cases = {
        // Command line
        {{}, "plyfax: no command given\nTry 'plyfax --help'"},
        {{"tojpeg", "a.fax"}, "unknown command 'tojpeg'"},
        {{"topbm"}, "plyfax: standard input: not fax data"},
        {{"topbm", "a.fax", "a.fax"}, "topbm takes one FILE; -d DIR takes several"},
        {{"topbm", "a.fax", "--page"}, "--pages: 1 required LIST missing"},
        {{"topbm", "a.fax", "--page", "0"}, "bad page list '0': pages count from 1"},
        {{"topbm", "a.fax", "--page=two"}, "'two' is not a page"},
        {{"topbm", "a.fax", "--fine"}, "argument was not expected: --fine"},
        {{"info", "-o", "x", "a.fax"}, "argument was not expected: -o"},
        {{"frompbm", "two.pbm"}, "frompbm needs an output file"},
        {{"frompbm", "two.pbm", "-o"}, "--output: 1 required OUT missing"},
        {{"frompbm", "two.pbm", "--output="}, "--output: 1 required OUT missing"},
        {{"frompbm", "two.pbm", "-o", ""}, "needs a file name"},
        {{"frompbm", "two.pbm", "-o", "x.fax", "--fine=yes"}, "disallowed flag override"},
        {{"frompbm", "two.pbm", "-o", "x.fax", "--wide"},
         "argument was not expected: --wide\nTry 'plyfax frompbm --help'"},
        {{"totiff", "a.fax"}, "totiff needs an output file"},
        {{"totiff", "a.fax", "-o", "-"}, "cannot write a TIFF file to standard output"},
        // Inputs
        {{"info", "missing.fax"}, "plyfax: missing.fax: No such file or directory"},
        {{"topbm", "missing.fax", "-o", "x.pbm"}, "plyfax: missing.fax: No such file"},
        {{"topbm", "two.pbm", "-o", "x.pbm"}, "plyfax: two.pbm: not fax data"},
        {{"topbm", "a.fax", "--page", "4", "-o", "x.pbm"},
         "plyfax: a.fax: there is no page 4: the file has 2 pages"},
        {{"topbm", "empty.fax", "-o", "x.pbm"}, "plyfax: empty.fax: no pages"},
        {{"totiff", "two.pbm", "-o", "x.tif"}, "plyfax: two.pbm: not fax data"},
        {{"totiff", "empty.fax", "-o", "x.tif"}, "plyfax: empty.fax: no pages"},
        {{"info", "big.fax"}, "plyfax: big.fax: too large: page data beyond 2 GiB"},
        {{"frompbm", "a.fax", "-o", "x.fax"}, "plyfax: a.fax: not a PBM image"},
        {{"frompbm", "two.pbm", "missing.pbm", "-o", "x.fax"}, "plyfax: missing.pbm: No such file"},
        {{"frompbm", "wide.pbm", "-o", "x.fax"},
         "plyfax: wide.pbm: image 1 is 1729 pixels wide; a fax line holds 1728"},
        {{"frompbm", "grey.pgm", "-o", "x.fax"}, "plyfax: grey.pgm: a PGM image, not a PBM"},
        {{"frompbm", "cut.pbm", "-o", "x.fax"},
         "plyfax: cut.pbm: image 1: truncated: the data ends in row 5 of 120"},
        {{"frompbm", "two.pbm", "cut.pbm", "-o", "old.out"}, "plyfax: cut.pbm: image 1: truncated"},
        // Outputs
        {{"frompbm", "two.pbm", "-o", "nodir/x.fax"},
         "plyfax: nodir/x.fax: cannot create a file in nodir"},
        {{"topbm", "a.fax", "-o", "."}, "plyfax: .: is a directory"},
        {{"totiff", "a.fax", "-o", "nodir/x.tif"}, "plyfax: nodir/x.tif: cannot create"},
        {{"totiff", "a.fax", "-o", "/dev/null"}, "plyfax: /dev/null: not a regular file"},
    };
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    EXPECT_EQ(read_file(file("old.out")), "old");
}

TEST_F(PlyfaxCli, WriteErrorsNameTheOutputAndDevicesAreWrittenInPlace) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    struct Case {
        std::vector<std::string> args;
        const char* to;  // standard output
        const char* err;
    };
    const Case cases[] = {
        {{"topbm", "a.fax", "-o", "/dev/full"}, "", "plyfax: /dev/full: write error"},
        {{"topbm", "a.fax"}, "/dev/full", "plyfax: standard output: write error"},
        {{"frompbm", "two.pbm", "-o", "/dev/full"}, "", "plyfax: /dev/full: write error"},
        {{"frompbm", "two.pbm", "-o", "-"}, "/dev/full", "plyfax: standard output: write error"},
        {{"info", "a.fax"}, "/dev/full", "plyfax: standard output: write error"},
        {{"--help"}, "/dev/full", "plyfax: standard output: write error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back() + " > " + c.to);
        ToolRun r = plyfax_test::run(PLYFAX_PATH, c.args, dir.path(), "/dev/null", c.to);
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    // An existing device is written, never renamed over.
    ToolRun r = plyfax({"topbm", "a.fax", "-o", "/dev/null"});
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    struct stat st = {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Every output stream of every command: a write that fails, whenever it fails (at the end, or
// part way through a report longer than the stream's buffer), gives status 2 and a message,
// whether standard output is a full device or closed. Every command in the help is covered.
TEST_F(PlyfaxCli, EveryCommandFailsWhenItsOutputCannotBeWritten) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    std::string many;
    for (int i = 0; i < 30; ++i) {
        many += read_file(file("two.pbm"));
    }
    write_file(file("many.pbm"), many);
    ASSERT_EQ(plyfax({"frompbm", "many.pbm", "-o", "many.fax"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"totiff", "a.fax", "-o", "a.tif"}).status, plyfax::exit_ok);
    // What each command writes to standard output when asked to.
    std::vector<std::vector<std::string>> cases = {
        {"info", "a.fax"},
        {"info", "many.fax"},
        {"info", "--json", "a.fax"},
        {"info", "--json", "many.fax"},
        {"info", "a.fax", "many.fax", "a.fax"},
        {"topbm", "a.fax"},
        {"frompbm", "two.pbm", "-o", "-"},
        {"topdf", "a.fax", "-o", "-"},
        {"fromtiff", "a.tif", "-o", "-"},
        {"pick", "a.fax", "--pages", "1", "-o", "-"},
        {"repair", "a.fax", "-o", "-"},
        {"--help"},
        {"--version"},
    };
    // Every command's help, and the commands of the help are all in the table above.
    const std::string help = plyfax({"--help"}).out;
    std::size_t at = help.find("Commands:\n");
    ASSERT_NE(at, std::string::npos);
    for (at = help.find('\n', at) + 1; help.compare(at, 2, "  ") == 0;
         at = help.find('\n', at) + 1) {
        const std::size_t start = help.find_first_not_of(' ', at);
        const std::string name = help.substr(start, help.find(' ', start) - start);
        cases.push_back({name, "--help"});
        const bool covered = name == "split" || name == "totiff" ||  // they write files only
                             std::any_of(cases.begin(), cases.end(), [&](const auto& c) {
                                 return c.front() == name && c.back() != "--help";
                             });
        EXPECT_TRUE(covered) << name << " has no case that writes to standard output";
    }
    for (const auto& args : cases) {
        SCOPED_TRACE(plyfax_test::line_of(args));
        for (const bool closed : {false, true}) {
            testing_support::ToolOptions options;
            options.cwd = dir.path();
            options.in_child = [closed] {
                if (closed) {
                    ::close(STDOUT_FILENO);
                } else {
                    const int full = ::open("/dev/full", O_WRONLY);
                    ::dup2(full, STDOUT_FILENO);
                    ::close(full);
                }
            };
            const ToolRun r = testing_support::run_tool(PLYFAX_PATH, args, options);
            EXPECT_EQ(r.status, plyfax::exit_failure) << (closed ? "closed" : "/dev/full");
            EXPECT_TRUE(contains(r.err, "plyfax: standard output: write error")) << r.err;
        }
    }
    // Outputs named by -o, and the outputs of a batch.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"topdf", "a.fax", "-o", "/dev/full"},
                                               {"pick", "a.fax", "--pages", "2", "-o", "/dev/full"},
                                               {"repair", "a.fax", "-o", "/dev/full"},
                                               {"fromtiff", "a.tif", "-o", "/dev/full"}}) {
        SCOPED_TRACE(plyfax_test::line_of(args));
        const ToolRun r = plyfax(args);
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(r.err, "plyfax: /dev/full: write error")) << r.err;
    }
}

TEST_F(PlyfaxCli, HelpVersionAndNotFaxData) {
    make_pages();
    ToolRun r = plyfax({"--help"});
    EXPECT_EQ(r.status, plyfax::exit_ok);
    EXPECT_TRUE(contains(r.out, "Usage: plyfax COMMAND")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  frompbm ")) << r.out;
    EXPECT_EQ(plyfax({"help"}).out, r.out);
    ToolRun sub = plyfax({"topbm", "x", "-h"});  // a command's own help
    EXPECT_EQ(sub.status, plyfax::exit_ok);
    EXPECT_TRUE(contains(sub.out, "Usage: plyfax topbm [OPTIONS] [FILE...]\n")) << sub.out;
    EXPECT_TRUE(contains(sub.out, "--pages,--page LIST")) << sub.out;
    EXPECT_TRUE(contains(plyfax({"frompbm", "--help"}).out, "about 1143 lines at Normal and 2286"));
    EXPECT_EQ(plyfax({"-V"}).out, "plyfax " PLYFAX_VERSION "\n");
    r = plyfax({"--version"});
    EXPECT_EQ(r.status, plyfax::exit_ok);
    EXPECT_EQ(r.out, "plyfax " PLYFAX_VERSION "\n");
    r = plyfax({"info", "two.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_EQ(r.out, "two.pbm: not fax data\n");
    // "--" ends the options: a file may begin with "-".
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "-x.fax"}).status, plyfax::exit_ok);
    EXPECT_EQ(plyfax({"info", "--", "-x.fax"}).status, plyfax::exit_ok);
}

}  // namespace
