// plyfax fromtiff as a process, against libtiff's and netpbm's tools: TIFF files that tiffcp
// makes of our pages in every coding and fill order give back our pages; totiff then fromtiff
// gives back the same file; every error names its file, gives status 2 and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plyfax_process.h"
#include "tests/support/peers.h"

namespace {

using plyfax_test::Bitmap;
using plyfax_test::hard_page;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

using plyfax_test::contains;

class Fromtiff : public ::testing::Test {
  protected:
    ToolRun plyfax(const std::vector<std::string>& args, const std::string& in = "/dev/null") {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path(), in);
    }
    ToolRun tool(const std::string& program, const std::vector<std::string>& args) {
        return plyfax_test::run(program, args, dir.path());
    }
    std::string file(const std::string& name) { return dir.file(name); }
    // A fax data file made by frompbm from `pages`, with `options` for its header.
    void make_fax(const std::string& name, const std::vector<Bitmap>& pages,
                  const std::vector<std::string>& options = {}) {
        ToolRun r = plyfax_test::frompbm_fax(PLYFAX_PATH, dir.path(), name, pages, options);
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    }
    void totiff(const std::string& fax, const std::string& tif, int status = plyfax::exit_ok) {
        ToolRun r = plyfax({"totiff", fax, "-o", tif});
        ASSERT_EQ(r.status, status) << r.err;
    }
    plyfax_test::TempDir dir;
};

// --- Pages back from every coding ---

// tiffcp codes our pages in each of its codings and fill orders; fromtiff decodes them through
// libtiff and codes each row with our encoder, which gives our file again: the same pixels,
// the same header (a B4 page among A4 ones) and the same bytes.
TEST_F(Fromtiff, EveryCodingAndFillOrderOfTiffcpGivesOurFileBack) {
    PLYJOIN_REQUIRE_PEER("tiffcp");
    make_fax("a.fax",
             {hard_page(120, 1, false), hard_page(1300, 2, false), hard_page(80, 3, false)},
             {"--b4"});
    totiff("a.fax", "a.tif");
    const std::string original = read_file(file("a.fax"));
    const std::vector<std::string> codings = {"g3:1d", "g3:2d", "g4", "none", "packbits", "lzw"};
    for (const std::string& coding : codings) {
        for (const char* fill : {"lsb2msb", "msb2lsb"}) {
            SCOPED_TRACE(coding + ", " + std::string(fill));
            ToolRun cp = tool("tiffcp", {"-c", coding, "-f", fill, "a.tif", "t.tif"});
            ASSERT_EQ(cp.status, 0) << cp.err;
            ToolRun r = plyfax({"fromtiff", "t.tif", "-o", "t.fax"});
            ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_TRUE(read_file(file("t.fax")) == original);
            std::filesystem::remove(file("t.tif"));
        }
    }
    // Tiles, and the pixels as topbm shows them.
    ToolRun cp = tool("tiffcp", {"-c", "lzw", "-t", "-w", "256", "-l", "64", "a.tif", "t.tif"});
    ASSERT_EQ(cp.status, 0) << cp.err;
    ToolRun r = plyfax({"fromtiff", "t.tif", "-o", "t.fax"});
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_EQ(plyfax({"topbm", "t.fax"}).out, plyfax({"topbm", "a.fax"}).out);
}

TEST_F(Fromtiff, TotiffThenFromtiffIsTheIdentity) {
    make_fax("fine.fax", {hard_page(300, 4, false), hard_page(2400, 5, false)}, {"--fine", "--b4"});
    std::filesystem::copy_file(EXAMPLES_DIR "/page2-a4-normal.fax", file("two.fax"));
    std::filesystem::copy_file(EXAMPLES_DIR "/page3-a4-fine.fax", file("three.fax"));
    for (const char* name : {"fine.fax", "two.fax", "three.fax"}) {
        SCOPED_TRACE(name);
        totiff(name, "x.tif");
        ToolRun r = plyfax({"fromtiff", "x.tif", "-o", "x.fax"});
        ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        EXPECT_TRUE(read_file(file("x.fax")) == read_file(file(name)));
    }
    // A TIFF file keeps no paper size: a short page with B4 in its header comes back A4
    // unless told.
    std::filesystem::copy_file(EXAMPLES_DIR "/page4-b4-normal.fax", file("b4.fax"));
    totiff("b4.fax", "b4.tif");
    ASSERT_EQ(plyfax({"fromtiff", "b4.tif", "-o", "b4-a4.fax"}).status, plyfax::exit_ok);
    EXPECT_EQ(read_file(file("b4-a4.fax"))[10], 0);
    ASSERT_EQ(plyfax({"fromtiff", "b4.tif", "--b4", "-o", "b4-again.fax"}).status, plyfax::exit_ok);
    EXPECT_TRUE(read_file(file("b4-again.fax")) == read_file(file("b4.fax")));
}

TEST_F(Fromtiff, StandardInputAndSeveralFilesMakeOneFile) {
    make_fax("a.fax", {hard_page(50, 6, false)});
    make_fax("b.fax", {hard_page(60, 7, false), hard_page(40, 8, false)});
    make_fax("ab.fax", {hard_page(50, 6, false), hard_page(60, 7, false), hard_page(40, 8, false)});
    totiff("a.fax", "a.tif");
    totiff("b.fax", "b.tif");
    ToolRun r = plyfax({"fromtiff", "a.tif", "-", "-o", "-"}, file("b.tif"));
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(r.out == read_file(file("ab.fax")));
}

// The same bytes from a named file, from standard input redirected from the file, through a
// pipe and through a FIFO give the same output, messages and status; the last three are read
// from a temporary copy, once for the tags and once for the pages.
TEST_F(Fromtiff, AFilePipeOrFifoGivesTheSameAnswer) {
    make_fax("normal.fax", {hard_page(40, 14, false), hard_page(30, 15, false)});
    make_fax("fine.fax", {hard_page(40, 16, false)}, {"--fine"});
    totiff("normal.fax", "normal.tif");
    totiff("fine.fax", "fine.tif");
    const char* const inputs[] = {"normal.tif", "normal.fax", "fine.tif"};
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        std::string want_out, want_err;
        int want_status = -1;
        for (const std::string how : {"file", "redirect", "pipe", "fifo"}) {
            SCOPED_TRACE(how);
            const std::string in = how == "file" ? input : how == "fifo" ? "fifo" : "-";
            // A second, Normal file after the input: a Fine input is refused as mixed.
            const std::string line =
                std::string(PLYFAX_PATH) + " fromtiff " + in + " normal.tif -o out.fax";
            const std::string script = how == "file"       ? line
                                       : how == "redirect" ? line + " < " + input
                                       : how == "pipe" ? "cat " + std::string(input) + " | " + line
                                                       : "rm -f fifo && mkfifo fifo && (cat " +
                                                             std::string(input) + " > fifo &) && " +
                                                             line + "; s=$?; rm -f fifo; exit $s";
            std::filesystem::remove(file("out.fax"));
            ToolRun r = plyfax_test::run("/bin/sh", {"-c", script}, dir.path());
            const std::string out =
                plyfax_test::file_exists(file("out.fax")) ? read_file(file("out.fax")) : "none";
            std::string err = r.err;
            const std::string shown = how == "file"   ? input
                                      : how == "fifo" ? "fifo"
                                                      : "standard input";
            for (std::size_t at; (at = err.find(shown)) != std::string::npos;) {
                err.replace(at, shown.size(), "IN");
            }
            if (want_status == -1) {
                want_out = out;
                want_err = err;
                want_status = r.status;
                continue;
            }
            EXPECT_EQ(r.status, want_status) << r.err;
            EXPECT_TRUE(out == want_out);
            EXPECT_EQ(err, want_err);
        }
        EXPECT_EQ(want_status,
                  std::string(input) == "normal.tif" ? plyfax::exit_ok : plyfax::exit_failure)
            << want_err;
    }
    // No copy or temporary output stays behind.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"fine.fax", "fine.fax.pbm", "fine.tif", "normal.fax",
                                        "normal.fax.pbm", "normal.tif"}));
}

// libtiff's warnings come out in plyfax's form, under the file's name and with the page; the
// page is still coded as far as libtiff decoded it.
TEST_F(Fromtiff, DamagedPagesAreToldInPlyfaxsForm) {
    make_fax("a.fax", {hard_page(50, 9, false)});
    std::string fax = read_file(file("a.fax"));
    fax.insert(16, std::string("\x00\x48\x09", 3));  // a row of 40 pixels before the first
    write_file(file("bad.fax"), fax);
    totiff("bad.fax", "bad.tif", plyfax::exit_damage);
    ToolRun r = plyfax({"fromtiff", "bad.tif", "-o", "out.fax"});
    EXPECT_EQ(r.status, plyfax::exit_ok);
    EXPECT_TRUE(contains(r.err, "plyfax: bad.tif: warning: page 1: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "\nFax3")) << r.err;
    EXPECT_TRUE(plyfax_test::file_exists(file("out.fax")));
}

// --quiet drops every warning, those of the first look at the pages' tags as well as libtiff's
// about their data; the output is the same.
TEST_F(Fromtiff, QuietDropsTheWarningsOfBothPasses) {
    PLYJOIN_REQUIRE_PEER("pnmtotiff");
    make_fax("a.fax", {hard_page(50, 9, false)});
    std::string fax = read_file(file("a.fax"));
    fax.insert(16, std::string("\x00\x48\x09", 3));
    write_file(file("bad.fax"), fax);
    totiff("bad.fax", "bad.tif", plyfax::exit_damage);
    write_file(file("page.pbm"), plyfax_test::to_p4(plyfax_test::draw_page(1728, 60, 14)));
    ToolRun tif = plyfax_test::run("pnmtotiff", {"-g4", "page.pbm"}, dir.path(), "/dev/null",
                                   file("bare.tif"));  // no resolution: told from the shape
    ASSERT_EQ(tif.status, 0) << tif.err;
    for (const char* input : {"bad.tif", "bare.tif"}) {
        SCOPED_TRACE(input);
        ToolRun loud = plyfax({"fromtiff", input, "-o", "loud.fax"});
        ASSERT_EQ(loud.status, plyfax::exit_ok) << loud.err;
        EXPECT_TRUE(contains(loud.err, "warning: ")) << loud.err;
        ToolRun quiet = plyfax({"fromtiff", "-q", input, "-o", "quiet.fax"});
        EXPECT_EQ(quiet.status, loud.status);
        EXPECT_EQ(quiet.err, "");
        EXPECT_TRUE(read_file(file("quiet.fax")) == read_file(file("loud.fax")));
    }
}

// --- Refusals ---

TEST_F(Fromtiff, EveryErrorNamesItsFileAndWritesNothing) {
    PLYJOIN_REQUIRE_PEER("tiffcp");
    PLYJOIN_REQUIRE_PEER("pnmtotiff");
    make_fax("normal.fax", {hard_page(40, 10, false)});
    make_fax("fine.fax", {hard_page(40, 11, false)}, {"--fine"});
    totiff("normal.fax", "normal.tif");
    totiff("fine.fax", "fine.tif");
    ASSERT_EQ(tool("tiffcp", {"normal.tif", "normal.tif", "fine.tif", "mixed.tif"}).status, 0);
    Bitmap wide = plyfax_test::draw_page(2480, 100, 12);
    write_file(file("wide.pbm"), plyfax_test::to_p4(wide));
    ToolRun tif = plyfax_test::run("pnmtotiff", {"-g4", "wide.pbm"}, dir.path(), "/dev/null",
                                   file("wide.tif"));
    ASSERT_EQ(tif.status, 0) << tif.err;
    std::filesystem::create_directory(file("dir"));

    struct Case {
        std::vector<std::string> args;
        std::string named;    // the file the message is about
        std::string message;  // a part of it
    };
    const Case cases[] = {
        {{"normal.tif", "wide.tif"},
         "wide.tif",
         "page 1 is 2480 pixels wide; a fax page is 1728. netpbm can convert the file:\n"
         "  tifftopnm -quiet wide.tif | pamscale"},
        {{"mixed.tif"},
         "mixed.tif",
         "page 3 is Fine (196 lines per inch), but page 1 of mixed.tif is Normal (98 lines per "
         "inch); a fax file has one resolution: give --fine or --normal"},
        {{"normal.tif", "fine.tif"}, "fine.tif", "but page 1 of normal.tif is Normal"},
        {{"normal.fax"}, "normal.fax", "cannot read it as TIFF: Not a TIFF"},
        {{"missing.tif"}, "missing.tif", "No such file or directory"},
        {{"dir"}, "dir", "Is a directory"},
        {{"normal.tif", "-o", "no/such/dir/out.fax"}, "no/such/dir/out.fax", "cannot create"},
        {{"normal.tif", "-o", "/dev/full"}, "/dev/full", "No space left on device"},
        {{"normal.tif", "-o", "normal.tif"}, "normal.tif", "the same file as the input"},
    };
    write_file(file("out.fax"), "an older file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"fromtiff"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.size() < 2 || c.args[c.args.size() - 2] != "-o") {
            args.insert(args.end(), {"-o", "out.fax"});
        }
        const std::vector<std::string> before = dir.entries();
        ToolRun r = plyfax(args);
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("plyfax: " + c.named + ": ", 0), 0u) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(read_file(file("out.fax")), "an older file");
    }
    EXPECT_EQ(read_file(file("normal.tif")).substr(0, 2), "II");
    // The options settle what the pages leave open.
    ToolRun r = plyfax({"fromtiff", "mixed.tif", "--fine", "-o", "out.fax"});
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
}

// The pipeline that the message offers for a page of another width works as shown.
TEST_F(Fromtiff, ThePipelineInTheWidthMessageConvertsTheFile) {
    for (const char* peer : {"pnmtotiff", "tifftopnm", "pamscale", "pamthreshold", "pamtopnm"}) {
        PLYJOIN_REQUIRE_PEER(peer);
    }
    Bitmap scan = plyfax_test::draw_page(2480, 3508, 13);  // an A4 page at 300 dpi
    write_file(file("scan.pbm"), plyfax_test::to_p4(scan));
    ToolRun tif = plyfax_test::run(
        "pnmtotiff", {"-g4", "-xresolution", "300", "-yresolution", "300", "scan.pbm"}, dir.path(),
        "/dev/null", file("scan.tif"));
    ASSERT_EQ(tif.status, 0) << tif.err;
    ToolRun refused = plyfax({"fromtiff", "scan.tif", "-o", "scan.fax"});
    ASSERT_EQ(refused.status, plyfax::exit_failure);
    const std::size_t start = refused.err.find("\n  ");
    ASSERT_NE(start, std::string::npos) << refused.err;
    const std::string pipeline = refused.err.substr(start + 3, refused.err.size() - start - 4);
    const std::string bin = std::filesystem::path(PLYFAX_PATH).parent_path().string();
    ToolRun run = tool("sh", {"-c", "PATH='" + bin + "':\"$PATH\"; " + pipeline});
    ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.err;
    ToolRun info = plyfax({"info", "scan.fax"});
    EXPECT_EQ(info.status, plyfax::exit_ok) << info.out;
    // 3508 rows at 300 per inch are 297 mm: about 2286 rows at Fine, and A4.
    EXPECT_TRUE(contains(info.out, "Fine resolution, A4 paper")) << info.out;
    EXPECT_TRUE(contains(info.out, "page 1: 2348 lines")) << info.out;
}

}  // namespace
