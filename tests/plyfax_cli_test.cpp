// plyfax and plyjoin as processes: round trips from PBM images to fax data and back, joins
// checked with info, damaged files reported with their counts, and every error path with its
// message, its status and no output left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "plyfax_cli_fixture.h"

namespace {

using namespace plyfax_cli;

// Pages are compared with their centred form because a fax line is 1728 pixels wide: the
// 1001-pixel page comes back at full width with white margins, so only pages 1 and 3 return
// exactly as drawn.
TEST_F(PlyfaxCli, FromPbmThenToPbmGivesThePagesBack) {
    make_pages();
    ToolRun made = plyfax({"frompbm", "two.pbm", "plain.pbm", "-o", "a.fax"});
    // The later steps all read a.fax, so a failure here ends the test instead of setting off a row
    // of misleading ones.
    ASSERT_EQ(made.status, plyfax::exit_ok) << made.err;
    // A successful conversion to a named file is silent on both streams.
    EXPECT_EQ(made.out + made.err, "");
    const std::vector<Bitmap> want = {pages[0], plyfax_test::centre_on_fax_line(pages[1]),
                                      pages[2]};
    // Without -o the images go to standard output one after another, which topbm() splits back
    // into bitmaps.
    expect_same(topbm({"topbm", "a.fax"}), want);
    expect_same(topbm({"topbm", "a.fax", "--page", "2"}), {want[1]});
    // With -o standard output must stay empty, hence the empty list; the page itself is read from
    // p.pbm on the next line. The option is also written with "=" and placed before the file here.
    expect_same(topbm({"topbm", "--page=3", "a.fax", "-o", "p.pbm"}), {});
    expect_same(plyfax_test::parse_p4_stream(read_file(file("p.pbm"))), {want[2]});

    ToolRun info = plyfax({"info", "a.fax"});
    EXPECT_EQ(info.status, plyfax::exit_ok) << info.err;
    // The size that info reports leaves out the 16-byte file header, so a file of 5016 bytes would
    // be shown as 5000 bytes of page data.
    const std::string size = std::to_string(read_file(file("a.fax")).size() - 16);
    EXPECT_EQ(info.out, "a.fax: fax data, Normal resolution, A4 paper, " + size +
                            " bytes of page data\n"
                            "  3 pages\n"
                            "  page 1: 120 lines\n"
                            "  page 2: 60 lines\n"
                            "  page 3: 80 lines\n"
                            "  no bad lines\n");
}

// Checks the header both as raw bytes and as info words it, so the writer and the reader cannot
// agree on a wrong position unnoticed. Byte 9 carries the resolution and byte 10 the paper.
TEST_F(PlyfaxCli, HeaderOptionsAndStandardInput) {
    make_pages();
    struct Case {
        std::vector<std::string> options;
        char byte9, byte10;
        const char* info;
    };
    // The last case gives contradicting pairs: the later option wins, so --b4 --a4 ends as A4 and
    // --fine --normal as Normal.
    const Case cases[] = {
        {{}, 0x00, 0x00, "Normal resolution, A4 paper"},
        {{"--fine", "--b4"}, 0x40, 0x01, "Fine resolution, B4 paper"},
        {{"--b4", "--a4", "--fine", "--normal"}, 0x00, 0x00, "Normal resolution, A4 paper"},
    };
    for (const Case& c : cases) {
        // "-" makes frompbm read standard input, and "-oh.fax" is -o with its value h.fax
        // attached.
        std::vector<std::string> args = {"frompbm", "-", "-oh.fax"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // plain.pbm is fed as standard input. Its page has only 80 lines, too short to call for B4
        // by itself, so the paper comes from the options alone.
        ToolRun r = plyfax_test::run(PLYFAX_PATH, args, dir.path(), file("plain.pbm"));
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        const std::string fax = read_file(file("h.fax"));
        // The length 4 is given because the signature ends in a zero byte, which would otherwise
        // be taken as the end of the string and dropped.
        EXPECT_EQ(fax.substr(0, 4), std::string("SF\x01\x00", 4));
        EXPECT_EQ(fax[9], c.byte9);
        EXPECT_EQ(fax[10], c.byte10);
        EXPECT_TRUE(contains(plyfax({"info", "h.fax"}).out, c.info));
    }
}

// frompbm chooses the paper as fromtiff does: B4 when a page is longer than A4 by more than
// 10 mm at the header's resolution, so that a page brought in both ways gets the same header.
TEST_F(PlyfaxCli, FrompbmTakesFromtiffsPaperRule) {
    struct Case {
        int rows;
        std::vector<std::string> options;
        char paper;
    };
    // The limit lies between 1184 and 1185 lines at Normal and between 2368 and 2369 at Fine,
    // where a line is half as high. So 1185 lines give B4 at Normal but A4 with --fine. An
    // explicit paper overrides the rule in both directions: 100 lines with --b4 are B4, 1185 with
    // --a4 are A4.
    const Case cases[] = {
        {1184, {}, 0x00},         {1185, {}, 0x01},
        {2368, {"--fine"}, 0x00}, {2369, {"--fine"}, 0x01},
        {1185, {"--a4"}, 0x00},   {1185, {"--fine"}, 0x00},
        {100, {"--b4"}, 0x01},    {1185, {"--b4", "--a4"}, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " " + plyfax_test::line_of(c.options));
        // The long page is followed by one of 20 lines. The header holds one paper size for the
        // whole file, so one long page must be enough to choose B4, even when the last page is
        // short.
        write_file(file("p.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, c.rows, 5)) +
                                      plyfax_test::to_p4(plyfax_test::draw_page(1728, 20, 6)));
        std::vector<std::string> args = {"frompbm", "p.pbm", "-o", "p.fax"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(plyfax(args).status, 0);
        EXPECT_EQ(read_file(file("p.fax"))[10], c.paper);
    }
}

// An image too wide, or grey or colour, is refused with the netpbm pipeline that makes fax
// pages of it, and that pipeline works.
TEST_F(PlyfaxCli, FrompbmsRefusalsShowAPipelineThatConvertsTheImage) {
    // The test inputs and the suggested pipelines depend on these netpbm programs, so they are
    // asked for before anything is made.
    for (const char* peer :
         {"pamscale", "pamthreshold", "pamtopnm", "ppmtopgm", "pbmtopgm", "pgmtoppm"}) {
        PLYJOIN_REQUIRE_PEER(peer);
    }
    write_file(file("wide.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(2480, 300, 7)));
    write_file(file("page.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, 200, 8)));
    // The space in "grey page.pgm" is deliberate: the suggested pipeline is later run by a shell,
    // so it works only if the message quotes the file name. The 1 by 1 sample window keeps one
    // grey pixel for each bitmap pixel, and so the size of 1728 by 200.
    ToolRun grey = plyfax_test::run("pbmtopgm", {"1", "1", "page.pbm"}, dir.path(), "/dev/null",
                                    file("grey page.pgm"));
    ASSERT_EQ(grey.status, 0) << grey.err;
    ToolRun colour = plyfax_test::run("pgmtoppm", {"red", "grey page.pgm"}, dir.path(), "/dev/null",
                                      file("colour.ppm"));
    ASSERT_EQ(colour.status, 0) << colour.err;
    struct Case {
        const char* file;
        const char* message;
        const char* info;
    };
    // The last field is what info must say of the converted file. The 2480-pixel image has to be
    // scaled down to fit and comes out at Fine resolution; the other two already fit the line, so
    // their 200 rows must stay 200 lines.
    const Case cases[] = {
        {"wide.pbm", "image 1 is 2480 pixels wide; a fax line holds 1728. netpbm can convert it",
         "Fine resolution"},
        {"grey page.pgm", "a PGM image, not a PBM (bitmap) image. netpbm can convert it",
         "page 1: 200 lines"},
        {"colour.ppm", "a PPM image, not a PBM (bitmap) image. netpbm can convert it",
         "page 1: 200 lines"},
    };
    // The directory of the plyfax under test goes first in the PATH of the shell below, so a
    // pipeline that calls plyfax by name runs this build and not an installed one.
    const std::string bin = std::filesystem::path(PLYFAX_PATH).parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolRun refused = plyfax({"frompbm", c.file, "-o", "out.fax"});
        ASSERT_EQ(refused.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(refused.err, c.message)) << refused.err;
        // The pipeline stands on an indented line of its own after the message. Adding 3 skips the
        // newline and two spaces, and the length leaves off the final newline: in "m\n  cmd\n", 8
        // characters with start 1, it is 3 characters from position 4, "cmd".
        const std::size_t start = refused.err.find("\n  ");
        ASSERT_NE(start, std::string::npos) << refused.err;
        const std::string pipeline = refused.err.substr(start + 3, refused.err.size() - start - 4);
        ToolRun run =
            plyfax_test::run("sh", {"-c", "PATH='" + bin + "':\"$PATH\"; " + pipeline}, dir.path());
        ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.err;
        EXPECT_TRUE(contains(plyfax({"info", "out.fax"}).out, c.info));
        // Removed so that the next case cannot pass on the file this one made.
        std::filesystem::remove(file("out.fax"));
    }
}

// Joins two files with plyjoin and reads the result with plyfax, checking the page count, the
// images and the raw bytes in turn.
TEST_F(PlyfaxCli, JoinedFilesReadAsOnePageSequence) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "first.fax"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"frompbm", "plain.pbm", "-o", "second.fax"}).status, plyfax::exit_ok);
    // The first name is the output. "joined" and "first" are given without an extension and stand
    // for joined.fax and first.fax, while "second.fax" is given in full.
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

// Makes three kinds of damage from one good file and runs both info and topbm on it: the damage
// must be reported and give its own status, yet the pages that can be read must still come out.
TEST_F(PlyfaxCli, DamagedFilesAreReportedWithTheirCounts) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    const std::string fax = read_file(file("a.fax"));
    std::string flipped = fax;
    // Flips two bits, 0x24 being 00100100, in the data of page 1; page 2 stays intact and must not
    // be affected.
    flipped[400] = static_cast<char>(flipped[400] ^ 0x24);
    write_file(file("flipped.fax"), flipped);
    // Nine bytes are 72 bits, the length of six 12-bit EOL codes, the form of a one-dimensional
    // RTC. What is left has all 60 lines of page 2 but no proper end.
    write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
    // Page 1 has 120 of the 180 lines, so half of the file ends inside it and page 2 is never
    // reached: info must report one page.
    write_file(file("cut.fax"), fax.substr(0, fax.size() / 2));

    ToolRun r = plyfax({"info", "flipped.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    // Only the start of the count is matched, as what follows a flipped bit depends on where the
    // decoder finds its place again.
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
    // Damage in page 1 must not cost page 2 a line.
    EXPECT_EQ(got[1].height, 60);

    r = plyfax({"topbm", "nortc.fax", "-o", "n.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_TRUE(contains(r.err, "page 2 is unfinished")) << r.err;
    got = plyfax_test::parse_p4_stream(read_file(file("n.pbm")));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].height, 60);
    // The bits are equal in all 60 rows, so even the last line, which info counts as cut off, is
    // written out with its picture whole.
    EXPECT_TRUE(got[1].bits == plyfax_test::centre_on_fax_line(pages[1]).bits);

    // The damaged file stands in the middle, so the status must come from the worst file, not from
    // the first or the last.
    r = plyfax({"info", "a.fax", "nortc.fax", "a.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);  // one bad file among good ones
}

// The JSON report, read back by an independent parser (python's json module), which checks it
// against the same file's plain report.
TEST_F(PlyfaxCli, InfoJsonIsOneObjectAFileThatScriptsCanRead) {
    // The four inputs cover a good file, a damaged one, one too short for a header and one that
    // does not exist. Each must give one JSON object on a line of its own, in the order of the
    // arguments.
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    const std::string fax = read_file(file("a.fax"));
    write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
    write_file(file("short.fax"), "SF");
    ToolRun r = plyfax({"info", "--json", "a.fax", "nortc.fax", "short.fax", "missing.fax"});
    // Damage in nortc.fax and failure on missing.fax meet in one run, and failure outranks damage
    // in the status.
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "plyfax: missing.fax: ")) << r.err;
    write_file(file("report.json"), r.out);
    // Offsets in the report count from the start of the file, header included: page 1 starts at
    // 16, each page's end is the next one's start, and the last end is 16 plus data_bytes. A page
    // without bad lines has null as its first bad offset. A missing file still gets an object,
    // with "error", besides the message on standard error.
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
    // A failed assert ends python with a nonzero status and its traceback in py.err; "ok" shows
    // that the script ran to its last line.
    EXPECT_EQ(py.out, "ok\n");
}

// A page too long to be held until its end (about 9,700 lines) is written in a second pass;
// the pages before it come from the first, and the images are the same either way.
TEST_F(PlyfaxCli, TopbmWritesAPageLongerThanItHoldsInASecondPass) {
    const Bitmap long_page = plyfax_test::draw_page(1728, 12000, 21);
    // The 12000-line page stands between two short ones, so the change to a second pass and the
    // return from it are both checked, as is the order of the pages.
    write_file(file("in.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(long_page) +
                                   plyfax_test::to_p4(pages[2]));
    ASSERT_EQ(plyfax({"frompbm", "in.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    expect_same(topbm({"topbm", "a.fax"}), {pages[0], long_page, pages[2]});
    expect_same(topbm({"topbm", "a.fax", "--page", "2"}), {long_page});
    // Page 3 lies beyond the long page, which must be passed over without being written.
    expect_same(topbm({"topbm", "a.fax", "--page", "3"}), {pages[2]});
    // The same file as standard input, where topbm has no name by which to open it again for the
    // second pass.
    ToolRun r = plyfax_test::run(PLYFAX_PATH, {"topbm", "-"}, dir.path(), file("a.fax"));
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    expect_same(plyfax_test::parse_p4_stream(r.out), {pages[0], long_page, pages[2]});
}

TEST_F(PlyfaxCli, ErrorsNameTheFileAndLeaveNoOutput) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    // Four bytes of signature and twelve zeros make a complete 16-byte header with no page data
    // after it: valid fax data, but with no pages.
    write_file(file("empty.fax"), std::string("SF\x01\x00", 4) + std::string(12, '\0'));
    // One pixel more than a fax line holds, the narrowest width that is refused.
    write_file(file("wide.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1729, 5, 1)));
    write_file(file("grey.pgm"), "P5\n1 1\n255\n\x80");
    // A row of 1728 pixels takes 216 bytes, so 1000 bytes, less the short image header, hold four
    // whole rows and part of the next: hence "row 5 of 120" below.
    write_file(file("cut.pbm"), plyfax_test::to_p4(pages[0]).substr(0, 1000));
    write_file(file("old.out"), "old");
    write_file(file("big.fax"), std::string("SF\x01\x00", 4) + std::string(12, '\0'));
    // The header and exactly 2 GiB of page data, the smallest size refused here. Growing the file
    // leaves a hole, so it takes almost no disk space.
    std::filesystem::resize_file(file("big.fax"), (1ull << 31) + 16);  // sparse
    // Each case is a command line and a part of the message it must give. Option errors use the
    // option's main name, so a bare --page is reported as --pages. Where cut.pbm follows two.pbm,
    // the failure comes after a good input, when output may already have begun.
    const std::vector<plyfax_test::Refusal> cases = {
        // Command line
        {{}, "plyfax: no command given\nTry 'plyfax --help'"},
        {{"tojpeg", "a.fax"}, "unknown command 'tojpeg'"},
        {{"topbm"}, "plyfax: standard input: not fax data"},
        {{"topbm", "a.fax", "a.fax"}, "topbm takes one FILE; -d DIR takes several"},
        {{"topbm", "a.fax", "--page"}, "--pages: 1 required LIST missing"},
        {{"topbm", "a.fax", "--page", "0"}, "bad page list '0': pages count from 1"},
        {{"topbm", "a.fax", "--page=two"}, "'two' is not a page"},
        {{"topbm", "a.fax", "--fine"}, "plyfax: unknown option '--fine'"},
        {{"info", "-o", "x", "a.fax"}, "plyfax: unknown option '-o'\nTry 'plyfax info --help'"},
        {{"info", "-x.fax"}, "plyfax: unknown option '-x.fax'\nTry 'plyfax info --help'"},
        {{"help", "tojpeg"}, "unknown command 'tojpeg'"},
        {{"frompbm", "two.pbm"}, "frompbm needs an output file"},
        {{"frompbm", "two.pbm", "-o"}, "--output: 1 required OUT missing"},
        {{"frompbm", "two.pbm", "--output="}, "--output: 1 required OUT missing"},
        {{"frompbm", "two.pbm", "-o", ""}, "needs a file name"},
        {{"frompbm", "two.pbm", "-o", "x.fax", "--fine=yes"}, "disallowed flag override"},
        {{"frompbm", "two.pbm", "-o", "x.fax", "--wide"},
         "plyfax: unknown option '--wide'\nTry 'plyfax frompbm --help'"},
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
    // The run that named old.out as its output failed on its second input, so the old file must
    // still be there with its old content.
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
    // /dev/full can be opened like any device, but each write to it fails for lack of space. Where
    // `to` is empty, the output under test is the one named by -o, and the message must name that
    // path instead of standard output.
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
    // Had the output been written to a temporary file and renamed into place, which a privileged
    // user could do in /dev, /dev/null would now be a regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Every output stream of every command: a write that fails, whenever it fails (at the end, or
// part way through a report longer than the stream's buffer), gives status 2 and a message,
// whether standard output is a full device or closed. Every command in the help is covered.
TEST_F(PlyfaxCli, EveryCommandFailsWhenItsOutputCannotBeWritten) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    std::string many;
    // P4 images may simply follow one another in a file, so 30 copies of the two-page file give 60
    // pages, and info's reports on them run to many lines.
    for (int i = 0; i < 30; ++i) {
        many += read_file(file("two.pbm"));
    }
    write_file(file("many.pbm"), many);
    ASSERT_EQ(plyfax({"frompbm", "many.pbm", "-o", "many.fax"}).status, plyfax::exit_ok);
    // The commands that read TIFF, G3 and PDF need inputs of those kinds, which plyfax makes here
    // itself.
    ASSERT_EQ(plyfax({"totiff", "a.fax", "-o", "a.tif"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"tog3", "a.fax", "-o", "a.g3"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"topdf", "a.fax", "-o", "a.pdf"}).status, plyfax::exit_ok);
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
        {"tog3", "a.fax"},
        {"fromg3", "a.g3", "-o", "-"},
        {"frompdf", "a.pdf", "-o", "-"},
        {"--help"},
        {"--version"},
    };
    // Every command's help, and the commands of the help are all in the table above.
    const std::string help = plyfax({"--help"}).out;
    std::size_t at = help.find("Commands:\n");
    ASSERT_NE(at, std::string::npos);
    // Each step moves to the start of the next line, and the list ends at the first line that is
    // not indented by two spaces.
    for (at = help.find('\n', at) + 1; help.compare(at, 2, "  ") == 0;
         at = help.find('\n', at) + 1) {
        const std::size_t start = help.find_first_not_of(' ', at);
        const std::string name = help.substr(start, help.find(' ', start) - start);
        cases.push_back({name, "--help"});
        const bool covered = name == "split" || name == "totiff" ||  // they write files only
                             name == "join" ||
                             std::any_of(cases.begin(), cases.end(), [&](const auto& c) {
                                 // The help case of this command has just been added to the table,
                                 // so it has to be left out of the search; otherwise every command
                                 // would count as covered.
                                 return c.front() == name && c.back() != "--help";
                             });
        EXPECT_TRUE(covered) << name << " has no case that writes to standard output";
    }
    for (const auto& args : cases) {
        SCOPED_TRACE(plyfax_test::line_of(args));
        // Each command runs twice, once with standard output on a full device and once with it
        // closed.
        for (const bool closed : {false, true}) {
            testing_support::ToolOptions options;
            options.cwd = dir.path();
            // This runs in the child process, so the test program keeps its own standard output.
            options.in_child = [closed] {
                // With descriptor 1 closed, the next file the tool opens can take that number, and
                // text meant for standard output would end up there without any write error. The
                // tool has to notice this and report it.
                if (closed) {
                    ::close(STDOUT_FILENO);
                } else {
                    // dup2 puts the device in the place of standard output; the first descriptor
                    // is then no longer needed.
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
        // The message must name the path given to -o, where the runs above name standard output.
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
    EXPECT_TRUE(contains(r.out, "\n  fromg3 ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n  tog3 ")) << r.out;
    // "help CMD" is CMD's help, for every command the help lists: the one built with every
    // command (for help) and the one built alone (for CMD --help) say the same.
    std::vector<std::string> commands;
    // Collects the first word of each indented line below "Commands:", up to the first line that
    // is not indented.
    for (std::size_t at = r.out.find("Commands:\n"); at != std::string::npos;) {
        at = r.out.find('\n', at) + 1;
        if (r.out.compare(at, 2, "  ") != 0) {
            break;
        }
        const std::size_t start = r.out.find_first_not_of(' ', at);
        commands.push_back(r.out.substr(start, r.out.find(' ', start) - start));
    }
    // Guards the loop below: had the list been read wrongly and come out short or empty, the loop
    // would pass without checking much.
    EXPECT_GE(commands.size(), 13u) << r.out;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ToolRun help = plyfax({"help", command});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, plyfax({command, "--help"}).out);
        EXPECT_TRUE(contains(help.out, "Usage: plyfax " + command)) << help.out;
    }
    // The help option takes effect before any input is opened, so it makes no difference that
    // there is no file "x".
    ToolRun sub = plyfax({"topbm", "x", "-h"});  // a command's own help
    EXPECT_EQ(sub.status, plyfax::exit_ok);
    EXPECT_TRUE(contains(sub.out, "Usage: plyfax topbm [OPTIONS] [FILE...]\n")) << sub.out;
    EXPECT_TRUE(contains(sub.out, "--pages,--page LIST")) << sub.out;
    EXPECT_TRUE(contains(plyfax({"frompbm", "--help"}).out, "about 1143 lines at Normal and 2286"));
    EXPECT_EQ(plyfax({"-V"}).out, "plyfax " PLYFAX_VERSION "\n");
    r = plyfax({"--version"});
    EXPECT_EQ(r.status, plyfax::exit_ok);
    EXPECT_EQ(r.out, "plyfax " PLYFAX_VERSION "\n");
    // For info, a file that is not fax data is a finding: it is printed on standard output with
    // the damage status, not as an error message.
    r = plyfax({"info", "two.pbm"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_EQ(r.out, "two.pbm: not fax data\n");
    // "--" ends the options: a file may begin with "-".
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "-x.fax"}).status, plyfax::exit_ok);
    // Without "--" the name would be read as an option and refused as unknown. After -o above it
    // needs no such mark, as it is taken as the option's value.
    EXPECT_EQ(plyfax({"info", "--", "-x.fax"}).status, plyfax::exit_ok);
}

// The bash completion offers every option of every command: the options its --help lists.
TEST_F(PlyfaxCli, CompletionOffersEveryOptionOfEveryCommand) {
    const std::string completion = read_file(COMPLETION_PATH);
    const std::string list = plyfax({"--help"}).out;
    std::vector<std::string> commands;
    // Each round finds the next newline followed by two spaces and takes the word after it. The
    // search does not stop at the end of the section, so the commands must be the last indented
    // lines in the help.
    for (std::size_t at = list.find("\nCommands:\n"); at != std::string::npos;) {
        at = list.find("\n  ", at + 1);
        if (at == std::string::npos) {
            break;
        }
        const std::size_t end = list.find(' ', at + 3);
        commands.push_back(list.substr(at + 3, end - at - 3));
    }
    // A short list would mean that the help was misread and that most commands went unchecked.
    ASSERT_GE(commands.size(), 11u) << list;
    // Words that start with "-" in `text`, one set.
    auto options_in = [](const std::string& text) {
        std::set<std::string> found;
        for (std::size_t at = 0; (at = text.find('-', at)) != std::string::npos;) {
            std::size_t end = at + 1;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
                ++end;
            }
            // A dash starts an option only at the start of the text or after a space, comma or
            // quote, so the dash inside a word like "two-page" does not count, nor does a lone
            // "-". In "-o,--output" the first round takes "-o" and goes on from the comma, and the
            // second takes "--output".
            if ((at == 0 || text[at - 1] == ' ' || text[at - 1] == ',' || text[at - 1] == '"') &&
                end > at + 1) {
                found.insert(text.substr(at, end - at));
            }
            at = end;
        }
        return found;
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The leading space keeps a name from matching the tail of a longer word.
        EXPECT_TRUE(contains(completion, " " + command)) << "not among the commands";
        // The options of the help: the first column of the lines of its "Options:" section.
        const std::string help = plyfax({command, "--help"}).out;
        std::string first_column;
        const std::size_t section = help.find("\nOptions:\n");
        ASSERT_NE(section, std::string::npos) << help;
        // `at` stays on the newline before the line being read. If the last line has no newline,
        // `end` is npos, the line is the rest of the text and the loop ends.
        for (std::size_t at = help.find('\n', section + 1); at != std::string::npos;) {
            const std::size_t end = help.find('\n', at + 1);
            const std::string line = help.substr(at + 1, end - at - 1);
            // This test has to come before the next one: a continuation line does not start with "
            // -" and would end the list at the first long option.
            if (line.rfind("    ", 0) == 0) {
                at = end;  // the help of a long option, on a line of its own
                continue;
            }
            // A blank line or the heading of another section ends the options.
            if (line.rfind("  -", 0) != 0) {
                break;
            }
            // "  -o,--output OUT  ...": the first word names the option.
            first_column += line.substr(2, line.find(' ', 2) - 2) + " ";
            at = end;
        }
        // The branch is a case label at the start of a line, eight spaces deep, so a command's
        // name elsewhere in the script is not taken for it.
        const std::size_t branch = completion.find("\n        " + command + ")");
        ASSERT_NE(branch, std::string::npos) << "no branch in the completion";
        // The first list of options after the label is taken, so each branch must have one of its
        // own, or the next command's would be read.
        const std::size_t words = completion.find("options+=\"", branch);
        // The text starts at the opening quote, 9 characters into options+=", and stops before the
        // closing one. options_in accepts a dash after a quote, so the first option is found too.
        // The four options added at the end are in every command's help, and the branch need not
        // repeat them.
        const std::string offered =
            completion.substr(words + 9, completion.find('"', words + 10) - words - 9) +
            " -h --help -q --quiet";
        // Comparing sets checks both directions: an option missing from the completion fails, and
        // so does one offered that the help does not list. Order and repeats do not matter.
        EXPECT_EQ(options_in(offered), options_in(first_column)) << first_column;
    }
}

}  // namespace
