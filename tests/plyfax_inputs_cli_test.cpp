// plyfax's commands on the same bytes whichever way they come in (a file, standard input, a
// pipe, a FIFO), short files, an output that is one of the inputs, and the TIFF tags of damage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "plyfax_cli_fixture.h"
#include "tests/support/peers.h"

namespace {

using namespace plyfax_cli;

// The same bytes through every way in: a named file, standard input from the file, a pipe and a
// FIFO. Each command gives the same output and status whichever way the bytes came.
class PlyfaxInputs : public PlyfaxCli {
  protected:
    // Runs `plyfax CMD IN ARGS` in the given way; `IN` stands for the input in `args`.
    ToolRun way_in(const std::string& how, const std::string& fax,
                   const std::vector<std::string>& args) {
        // PLYFAX_PATH and the input's name go in unquoted, the other arguments in single quotes,
        // so an argument that holds a single quote would break the line. For a pipe, {"topbm",
        // "IN", "--page", "2"} on nortc.fax becomes `cat nortc.fax | PLYFAX_PATH 'topbm' -
        // '--page' '2'`.
        std::string line = PLYFAX_PATH;
        for (const std::string& a : args) {
            line += " " + (a == "IN" ? (how == "file"   ? fax
                                        : how == "fifo" ? "fifo"
                                                        : "-")
                                     : "'" + a + "'");
        }
        std::string script;
        if (how == "file") {
            script = line;
        } else if (how == "redirect") {
            // Standard input is the file itself here, so it can be seeked; with `cat` below the
            // same "-" reads a pipe, which cannot.
            script = line + " < " + fax;
        } else if (how == "pipe") {
            // A pipeline's status is that of its last command, so the tool must stand last for its
            // status to reach the test.
            script = "cat " + fax + " | " + line;
        } else {
            // Opening a FIFO for writing blocks until a reader opens it, so `cat` goes to the
            // background before the tool starts. The tool's status is saved in `s` because the
            // `rm` after it would replace it. The FIFO has to go, since the folder's listing is
            // compared at the end.
            script = "rm -f fifo && mkfifo fifo && (cat " + fax + " > fifo &) && " + line +
                     "; s=$?; rm -f fifo; exit $s";
        }
        return plyfax_test::run("/bin/sh", {"-c", script}, dir.path());
    }
};

// No right answer is written down here: the run on the named file sets the output, messages and
// status, and the other three ways must agree with it. A command that fails is therefore as good a
// case as one that works.
TEST_F(PlyfaxInputs, EveryCommandGivesTheSameAnswerFromAFilePipeOrFifo) {
    // The time the TIFF and PDF outputs tell, the same in every run.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    const std::string fax = read_file(file("a.fax"));
    std::string flipped = fax;
    // Byte 400 lies past the 16-byte header, in the coded lines. XOR with 0x24 turns over bits 2
    // and 5 and keeps the length.
    flipped[400] = static_cast<char>(flipped[400] ^ 0x24);
    write_file(file("flipped.fax"), flipped);
    // An RTC of 1-D data is six EOLs of 12 bits, 72 bits or 9 bytes, so this cuts it off the last
    // page and leaves the lines before it.
    write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
    // Three bytes, fewer than the 16 of a header.
    write_file(file("short.fax"), "SF\x01");
    struct Case {
        std::string fax;
        std::vector<std::string> args;
        const char* output;  // a file the command writes, else standard output is compared
    };
    // In `output`, "" means that standard output is compared. For split the second part alone is
    // compared, not out-001.fax.
    const Case cases[] = {
        {"a.fax", {"info", "IN"}, ""},
        {"flipped.fax", {"info", "IN"}, ""},
        {"nortc.fax", {"info", "IN"}, ""},
        {"short.fax", {"info", "IN"}, ""},
        {"a.fax", {"topbm", "IN"}, ""},
        {"nortc.fax", {"topbm", "IN", "--page", "2"}, ""},
        {"flipped.fax", {"topbm", "IN", "-o", "out.pbm"}, "out.pbm"},
        {"a.fax", {"topbm", "IN", "--page", "3"}, ""},
        {"a.fax", {"totiff", "IN", "-o", "out.tif"}, "out.tif"},
        {"nortc.fax", {"totiff", "IN", "-o", "out.tif"}, "out.tif"},
        {"short.fax", {"totiff", "IN", "-o", "out.tif"}, "out.tif"},
        {"a.fax", {"topbm", "IN", "--pages", "2,1", "--stretch"}, ""},
        {"a.fax", {"pick", "IN", "--pages", "2,1", "-o", "out.fax"}, "out.fax"},
        {"nortc.fax", {"pick", "IN", "--pages", "2", "-o", "-"}, ""},
        {"flipped.fax", {"repair", "IN", "-o", "out.fax"}, "out.fax"},
        {"nortc.fax", {"repair", "IN", "-o", "-"}, ""},
        {"short.fax", {"repair", "IN", "-o", "out.fax"}, "out.fax"},
        {"nortc.fax", {"split", "IN", "-o", "out"}, "out-002.fax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fax + " " + c.args[0] + " " + c.args.back());
        // A `want_status` of -1 marks that no way has run yet for this case.
        std::string want_out, want_err;
        int want_status = -1;
        for (const char* how : {"file", "redirect", "pipe", "fifo"}) {
            SCOPED_TRACE(how);
            // Outputs of the run before must go first, or a run that writes nothing would be
            // judged by the file the last one left.
            std::filesystem::remove(file("out.pbm"));
            std::filesystem::remove(file("out.tif"));
            for (const char* name : {"out.fax", "out-001.fax", "out-002.fax"}) {
                std::filesystem::remove(file(name));
            }
            ToolRun r = way_in(how, c.fax, c.args);
            // "none" stands for an output that was not made, so ways that all refuse to write
            // still compare equal, and one that writes where another does not is seen.
            std::string out =
                *c.output ? (plyfax_test::file_exists(file(c.output)) ? read_file(file(c.output))
                                                                      : "none")
                          : r.out;
            std::string err = r.err;
            // The input's name is the only difference.
            const std::string shown = std::string(how) == "file"   ? c.fax
                                      : std::string(how) == "fifo" ? "fifo"
                                                                   : "standard input";
            // Both texts are changed, as info puts the input's name on standard output and errors
            // put it on standard error. "a.fax: ..." and "standard input: ..." both become "IN:
            // ...". The loop ends because "IN" contains none of the names it replaces.
            for (std::string* text : {&out, &err}) {
                for (std::size_t at; (at = text->find(shown)) != std::string::npos;) {
                    text->replace(at, shown.size(), "IN");
                }
            }
            if (want_status == -1) {
                want_out = out;
                want_err = err;
                want_status = r.status;
                continue;
            }
            EXPECT_EQ(r.status, want_status) << r.err;
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both outputs whole, and
            // some are binary; at most 400 bytes are shown.
            EXPECT_TRUE(out == want_out) << out.substr(0, 400);
            EXPECT_EQ(err, want_err);
        }
    }
    // No spooled copy stays behind.
    for (const char* name : {"out.fax", "out-001.fax", "out-002.fax"}) {
        // out.pbm and out.tif need no removal here: the runs of the last case, a split, began by
        // deleting them and do not write them again.
        std::filesystem::remove(file(name));
    }
    // The whole listing is compared, so a leftover under an unforeseen name in this folder fails
    // too. A new input file made above must be added here in sorted place.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.fax", "flipped.fax", "nortc.fax",
                                                       "plain.pbm", "short.fax", "two.pbm"}));
}

TEST_F(PlyfaxInputs, StandardInputByDefaultAndByDash) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    // The wanted bytes are the raw output of a run that names the file; the fixture's `topbm` goes
    // first and has to give something back, else the wanted text is empty.
    const std::string pbm = topbm({"topbm", "a.fax"}).empty() ? "" : plyfax({"topbm", "a.fax"}).out;
    ToolRun r = plyfax_test::run(PLYFAX_PATH, {"topbm"}, dir.path(), file("a.fax"));
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(r.out == pbm);
    r = plyfax_test::run("/bin/sh", {"-c", std::string("cat a.fax | ") + PLYFAX_PATH + " info -"},
                         dir.path());
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    // "standard input" takes the place of the file's name, and Normal is what frompbm chose
    // without --fine.
    EXPECT_TRUE(contains(r.out, "standard input: fax data, Normal resolution")) << r.out;
    r = plyfax_test::run("/bin/sh",
                         {"-c", std::string("cat a.fax | ") + PLYFAX_PATH + " totiff -o t.tif"},
                         dir.path());
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    // "II" is the byte order mark of a little-endian TIFF file, enough to show that a TIFF was
    // written with no input named.
    EXPECT_EQ(read_file(file("t.tif")).substr(0, 2), "II");
}

TEST_F(PlyfaxInputs, ShortFilesAreToldAsEmptyOrTooShort) {
    struct Case {
        std::string bytes;
        const char* out;
    };
    // Length is judged before content: 4 + 11 = 15 bytes with a good beginning are still one short
    // of the header, while 16 bytes of 'x' are long enough to be told as not fax data. The
    // explicit length 4 keeps the zero byte, at which a plain literal would end.
    const Case cases[] = {
        {"", "x.fax: empty\n"},
        {"S", "x.fax: too short to be fax data (1 byte)\n"},
        {std::string("SF\x01\x00", 4) + std::string(11, '\0'),
         "x.fax: too short to be fax data (15 bytes)\n"},
        {std::string(16, 'x'), "x.fax: not fax data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        write_file(file("x.fax"), c.bytes);
        ToolRun r = plyfax({"info", "x.fax"});
        EXPECT_EQ(r.status, plyfax::exit_damage);
        EXPECT_EQ(r.out, c.out);
        r = plyfax_test::run(
            "/bin/sh", {"-c", std::string("cat x.fax | ") + PLYFAX_PATH + " info -"}, dir.path());
        EXPECT_EQ(r.status, plyfax::exit_damage);
        // substr(5) drops the five characters of "x.fax", so "x.fax: empty\n" is wanted as
        // "standard input: empty\n".
        EXPECT_EQ(r.out, "standard input" + std::string(c.out).substr(5));
    }
}

// A pipe that must be kept in a temporary file has its first bytes looked at first: what is not
// fax data (or, for fromtiff, not TIFF) is refused at once, under a file size limit far below
// its length, with the message a file holding those bytes gets. A pipe of fax data that cannot
// be kept is told with TMPDIR and the room it wanted.
TEST_F(PlyfaxInputs, APipeIsLookedAtBeforeItIsKept) {
    // In POSIX units of 512 bytes the limit is 10,240,000 bytes, against 40,000,000 sent. Ignoring
    // XFSZ, which the tool inherits, makes a write past the limit fail with an error instead of
    // killing it. A command that stored the pipe before looking at it would then report that error
    // and not the message wanted here.
    const std::string limit = "ulimit -f 20000; trap '' XFSZ; head -c 40000000 /dev/zero | ";
    struct Case {
        const char* command;
        const char* err;
    };
    // The zero bytes from /dev/zero are neither fax data nor TIFF, hence the magic number 0. The
    // words after "cannot read it as TIFF: " are libtiff's own, so a change of its wording shows
    // up here.
    const Case cases[] = {
        {"topbm - -o x.pbm", "plyfax: standard input: not fax data\n"},
        {"topdf - -o x.pdf", "plyfax: standard input: not fax data\n"},
        {"totiff - -o x.tif", "plyfax: standard input: not fax data\n"},
        {"split - -o x", "plyfax: standard input: not fax data\n"},
        {"pick - --pages 1 -o x.fax", "plyfax: standard input: not fax data\n"},
        {"repair - -o x.fax", "plyfax: standard input: not fax data\n"},
        {"fromtiff - -o x.fax",
         "plyfax: standard input: cannot read it as TIFF: Not a TIFF or MDI file, bad magic "
         "number 0 (0x0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun r = plyfax_test::run(
            "/bin/sh", {"-c", limit + PLYFAX_PATH + " " + c.command}, dir.path());
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_EQ(r.err, c.err);
    }
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "two.fax"}).status, plyfax::exit_ok);
    // The limit of one block below is 512 or 1024 bytes, depending on the shell; a file of more
    // than 1024 passes it either way.
    ASSERT_GT(read_file(file("two.fax")).size(), 1024u);
    const ToolRun full = plyfax_test::run(
        "/bin/sh",
        {"-c", std::string("trap '' XFSZ; ulimit -f 1; cat two.fax | ") + PLYFAX_PATH +
                   " topbm - -o x.pbm"},
        dir.path());
    EXPECT_EQ(full.status, plyfax::exit_failure);
    // "File too large" is the system's text for EFBIG, which the write returns because XFSZ is
    // ignored.
    EXPECT_TRUE(contains(full.err, "(TMPDIR): File too large after ")) << full.err;
    EXPECT_TRUE(contains(full.err, " bytes free (")) << full.err;
}

// PLYFAX_THREADS=1 runs every command on one thread: the same outputs, byte for byte, as the
// threads give, on a file with enough pages for them to start.
TEST_F(PlyfaxInputs, OneThreadGivesTheSameOutputs) {
    // The time the TIFF and PDF outputs tell, the same in every run.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    make_pages();
    std::string many;
    // Raw PBM images may follow one another in one file, so joining copies gives a valid input of
    // many pages.
    for (int i = 0; i < 40; ++i) {
        many += read_file(file("two.pbm"));
    }
    write_file(file("many.pbm"), many);
    ASSERT_EQ(plyfax({"frompbm", "many.pbm", "-o", "many.fax"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"totiff", "many.fax", "-o", "many.tif"}).status, plyfax::exit_ok);
    ASSERT_EQ(plyfax({"tog3", "many.fax", "-o", "many.g3"}).status, plyfax::exit_ok);
    // OUT is replaced by a different name for each of the two runs. Split makes several files, so
    // its parts are joined in the shell's sorted order into one file to compare, then removed.
    const std::vector<std::string> commands = {
        "info many.fax > OUT",
        "topbm many.fax -o OUT",
        "totiff many.fax -o OUT",
        "topdf many.fax -o OUT",
        "topdf --g4 many.fax -o OUT",
        "totiff --g4 many.fax -o OUT",
        "split many.fax -o OUT && cat OUT-* > OUT && rm OUT-*",
        "fromtiff many.tif -o OUT",
        "fromg3 many.g3 many.g3 many.g3 many.g3 -o OUT",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::string outputs[2];
        // Run 0 uses the default threads and writes "all"; run 1 sets PLYFAX_THREADS=1 for the
        // tool alone and writes "one". Neither name contains OUT, so the replacing loop ends.
        for (int one = 0; one < 2; ++one) {
            std::string line = command;
            for (std::size_t at; (at = line.find("OUT")) != std::string::npos;) {
                line.replace(at, 3, one != 0 ? "one" : "all");
            }
            const ToolRun r = plyfax_test::run(
                "/bin/sh",
                {"-c", std::string(one != 0 ? "PLYFAX_THREADS=1 " : "") + PLYFAX_PATH + " " + line},
                dir.path());
            EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
            outputs[one] = read_file(file(one != 0 ? "one" : "all"));
        }
        // Two empty files would compare equal, so emptiness is ruled out first.
        EXPECT_FALSE(outputs[0].empty());
        EXPECT_TRUE(outputs[0] == outputs[1]);
    }
}

TEST_F(PlyfaxInputs, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsRead) {
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    // Both links lead to the same file under other names, so comparing names cannot find the
    // clash. The symbolic link's target is relative to the folder that holds it.
    ASSERT_EQ(::link(file("a.fax").c_str(), file("hard.fax").c_str()), 0);
    ASSERT_EQ(::symlink("a.fax", file("soft.fax").c_str()), 0);
    const std::string fax = read_file(file("a.fax"));
    const std::string pbm = read_file(file("two.pbm"));
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    // The messages give both names as the user typed them. In the second case the clash is with
    // the second input, so checking the first alone would miss it.
    const Case cases[] = {
        {{"frompbm", "two.pbm", "-o", "two.pbm"},
         "plyfax: two.pbm: the output is the same file as the input two.pbm"},
        {{"frompbm", "plain.pbm", "two.pbm", "-o", "./two.pbm"}, "as the input two.pbm"},
        {{"topbm", "a.fax", "-o", "a.fax"}, "plyfax: a.fax: the output is the same file"},
        {{"topbm", "a.fax", "-o", "hard.fax"}, "plyfax: hard.fax: the output is the same file"},
        {{"topbm", "soft.fax", "-o", "a.fax"}, "as the input soft.fax"},
        {{"totiff", "a.fax", "-o", "soft.fax"}, "plyfax: soft.fax: the output is the same file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ToolRun r = plyfax(c.args);
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Checked after each case, since opening the output for writing before the check would
        // already have emptied the input.
        EXPECT_TRUE(read_file(file("a.fax")) == fax);
        EXPECT_TRUE(read_file(file("two.pbm")) == pbm);
    }
    // Standard input and output count too.
    ToolRun r =
        plyfax_test::run(PLYFAX_PATH, {"topbm", "-", "-o", "a.fax"}, dir.path(), file("a.fax"));
    // No input name is given here, so the clash must be found from the open standard input itself.
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "as the input standard input")) << r.err;
    EXPECT_TRUE(read_file(file("a.fax")) == fax);
}

TEST_F(PlyfaxInputs, TiffPagesWithBadLinesCarryConsecutiveBadFaxLines) {
    PLYJOIN_REQUIRE_PEER("tiffdump");
    make_pages();
    ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
    std::string flipped = read_file(file("a.fax"));
    flipped[400] = static_cast<char>(flipped[400] ^ 0x24);
    write_file(file("flipped.fax"), flipped);
    // exit_damage still comes with a written f.tif, which the dump below needs.
    ASSERT_EQ(plyfax({"totiff", "flipped.fax", "-o", "f.tif"}).status, plyfax::exit_damage);
    ToolRun dump = plyfax_test::run("/bin/sh", {"-c", "tiffdump f.tif"}, dir.path());
    // Tag 326 counts the page's bad lines and 328 gives the longest run of them; their presence is
    // checked, not their values.
    EXPECT_TRUE(contains(dump.out, "BadFaxLines (326)")) << dump.out;
    EXPECT_TRUE(contains(dump.out, "ConsecutiveBadFaxLines (328)")) << dump.out;
}

}  // namespace
