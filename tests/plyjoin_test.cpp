// The joining tool run as a process: its output byte for byte, its exit status and the bytes
// it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/plyjoin_fixture.h"

namespace {

using namespace plyjoin_testing;

// ---- Command line and options ----

TEST_F(PlyjoinTest, CommandLineOutput) {
    // Each row is one run: the arguments, then the exact text expected on both streams and the
    // exit status.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // An option is known by the first letter after - or /, so -verbose acts as -v and an absolute
    // path such as /fax/page.fax is read as option f, not as a file name. An unknown option is
    // reported on the error stream, yet the walk goes on and the status stays 0. With -v the
    // closing count line is left out as well.
    const Case cases[] = {
        {"no arguments", {}, usage_text, "", 0},
        {"-h", {"-h"}, usage_text, "", 0},
        {"-? after options", {"-v", "-?"}, usage_text, "", 0},
        {"/H folds", {"/H"}, usage_text, "", 0},
        {"options only", {"-f"}, "\n0 files done.\n", "", 0},
        {"-v silences", {"-f", "-v", "-n"}, "", "", 0},
        {"-verbose is -v", {"-verbose"}, "", "", 0},
        {"/v is -v", {"/v"}, "", "", 0},
        {"- and / alone", {"-", "/"}, "\n0 files done.\n", "", 0},
        {"unknown option", {"-x"}, "\n0 files done.\n", "x : Unknown option.\r\n", 0},
        {"options arrive in small letters", {"-Q", "-v"}, "", "q : Unknown option.\r\n", 0},
        {"-V is -v", {"-V"}, "", "", 0},
        {"revision", {"-#"}, revision, "", 0},
        {"revision ignores the rest", {"-#x", "-h"}, revision, "", 0},
        {"/fax/page.fax is option f", {"/fax/page.fax"}, "\n0 files done.\n", "", 0},
    };
    // No row names a file to join, so the rows leave nothing behind for each other and may stand
    // in any order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Arguments are acted on one at a time, from left to right. By the time -# is reached, all.fax and
// a.fax have been handled and the data is on disk; the revision text then takes the place of the
// count line.
TEST_F(PlyjoinTest, RevisionStopsTheWalkWhereItStands) {
    put("a.fax", header(normal, a4) + "AAAA");
    ToolResult r = run({"all", "a", "-#", "b"});  // b does not exist and is never looked at
    EXPECT_EQ(r.out, "all.fax\na.fax\n" + revision);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("all.fax"), clean_header(normal, a4) + "AAAA");
}

// An option counts from its place onward: the names before -v are still printed, while b and the
// count line are not. Silence concerns the output only, so b is joined all the same and the data
// ends in AB.
TEST_F(PlyjoinTest, VerboseOffAfterSomeFiles) {
    put("a.fax", header(normal, a4) + "A");
    put("b.fax", header(normal, a4) + "B");
    ToolResult r = run({"all", "a", "-v", "b"});
    EXPECT_EQ(r.out, "all.fax\na.fax\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("all.fax"), clean_header(normal, a4) + "AB");
}

TEST_F(PlyjoinTest, DefaultExtension) {
    ::mkdir(path("sub.d").c_str(), 0755);
    // Only page, which has no dot, is expected to get .fax. A dot anywhere in the argument keeps
    // the name as given, be it in the directory part (sub.d/page) or at the very end (dot.), so
    // those two files are stored without the extension.
    put("page.fax", header(fine, b4) + "P");
    put("sub.d/page", header(fine, b4) + "Q");
    put("dot.", header(fine, b4) + "R");
    ToolResult r = run({"out", "page", "sub.d/page", "dot."});
    EXPECT_EQ(r.out, "out.fax\npage.fax\nsub.d/page\ndot.\n\n4 files done.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out.fax"), clean_header(fine, b4) + "PQR");
}

// ---- Joining ----

TEST_F(PlyjoinTest, NewDestinationTakesFirstSourceHeaderAndAllData) {
    // The two data blocks differ in length and seed, so a lost, doubled or swapped block shows in
    // the comparison.
    const std::string data1 = random_bytes(1000, 1);
    const std::string data2 = random_bytes(500, 2);
    put("a.fax", header(fine, b4, true) + data1);
    put("b.fax", header(fine, b4, true) + data2);
    ToolResult r = run({"out", "a.fax", "b.fax"});
    EXPECT_EQ(r.out, "out.fax\na.fax\nb.fax\n\n3 files done.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A destination made by the run starts with clean_header, even though both sources were
    // written with the third argument of header set. The second source adds its data only, so the
    // file holds 16 + 1000 + 500 bytes.
    EXPECT_EQ(get("out.fax"), clean_header(fine, b4) + data1 + data2);
}

// The sources are named b, then a, so the result shows that command line order decides, not the
// order of names. The old bytes, header included, must come through unchanged, with only the data
// of each source behind them.
TEST_F(PlyjoinTest, ExistingDestinationKeptAndAppendedInOrder) {
    const std::string existing = header(normal, a4, true) + random_bytes(777, 3);
    put("out.fax", existing);
    put("a.fax", header(normal, a4) + "first");
    put("b.fax", header(normal, a4, true) + "second");
    ToolResult r = run({"out", "b", "a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out.fax"), existing + "second" + "first");
}

// The destination is created when its name is reached, but its header comes from the first source.
// Without a source the file therefore stays at 0 bytes, and it still counts as one file done.
TEST_F(PlyjoinTest, NewDestinationWithoutSourceIsCreatedEmpty) {
    ToolResult r = run({"all"});
    EXPECT_EQ(r.out, "all.fax\n\n1 files done.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists("all.fax"));
    EXPECT_EQ(get("all.fax"), "");
}

// Data sizes around the 16 KiB block, the 64 KiB chunk and the 8 KiB stream buffers, and one
// far larger than all of them: every byte after the header must arrive, in order.
TEST_F(PlyjoinTest, EveryByteAfterTheHeaderArrives) {
    // 8176 and 65520 are 16 less than 8192 and 65536, so with the 16-byte header the whole file
    // ends exactly on a boundary. 3 * 16384 + 5 leaves a tail of five bytes after three full
    // blocks.
    const std::size_t sizes[] = {0,     1,     8176,  8192,  16383,         16384,
                                 16385, 32768, 65520, 65536, 3 * 16384 + 5, 5u << 20};
    unsigned seed = 10;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = random_bytes(size, seed++);
        // Writing src.fax replaces the former round's data, but out.fax has to be removed, or the
        // tool would append to it.
        put("src.fax", header(normal, b4) + data);
        ::unlink(path("out.fax").c_str());
        ToolResult r = run({"-v", "out", "src"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string got = get("out.fax");
        // A wrong length ends the test here. The comparison below sits in EXPECT_TRUE, so a
        // mismatch doesn't print megabytes of raw bytes.
        ASSERT_EQ(got.size(), 16 + size);
        EXPECT_TRUE(got == clean_header(normal, b4) + data);
    }
}

// A pipe delivers data in small pieces; a short read from it is no end of the data.
TEST_F(PlyjoinTest, SourceFromAPipeArrivesWhole) {
    ASSERT_EQ(::mkfifo(path("pipe.fax").c_str(), 0600), 0);
    const std::string data = random_bytes(100000, 77);
    const std::string whole = header(normal, a4) + data;
    // Opening a FIFO for writing blocks until a reader opens it, so the writer has to be a process
    // of its own, running beside the tool.
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open(path("pipe.fax").c_str(), O_WRONLY);
        for (std::size_t at = 0; at < whole.size(); at += 1000) {
            // The 100016 bytes go out as 100 pieces of 1000 and a last one of 16.
            std::size_t n = std::min<std::size_t>(1000, whole.size() - at);
            if (::write(fd, whole.data() + at, n) != static_cast<ssize_t>(n)) {
                ::_exit(1);
            }
            ::usleep(200);
        }
        ::_exit(0);
    }
    ToolResult r = run({"-v", "out", "pipe.fax"});
    int ws = 0;
    ::waitpid(writer, &ws, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(get("out.fax") == clean_header(normal, a4) + data);
}

// A pipe's header is checked as soon as it has come: a writer that has more to send later, or
// holds the pipe open, does not keep a bad source from being reported.
TEST_F(PlyjoinTest, PipeHeaderIsCheckedWithoutWaitingForMore) {
    ASSERT_EQ(::mkfifo(path("pipe.fax").c_str(), 0600), 0);
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int fd = ::open(path("pipe.fax").c_str(), O_WRONLY);
        // These are 21 bytes, more than the 16 of a header, so the tool has all it needs to judge
        // the source without another write.
        const std::string bad = "PK\x03\x04 not a fax header";
        if (::write(fd, bad.data(), bad.size()) != static_cast<ssize_t>(bad.size())) {
            ::_exit(1);
        }
        ::sleep(10);  // holds the pipe open; killed once the tool has answered
        ::_exit(0);
    }
    ToolResult r = run({"-v", "out", "pipe.fax"});
    // With WNOHANG, waitpid returns 0 while the child is still running. This must be asked before
    // the kill, after which the answer would say nothing about the tool.
    const bool writer_waiting = ::waitpid(writer, nullptr, WNOHANG) == 0;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(writer_waiting) << "the tool waited for the writer to finish";
    EXPECT_EQ(r.err, "File is not FAX data.\r\n");
    EXPECT_EQ(r.status, 1);
}

// The source ends right after its header. It still supplies the header of the new destination and
// is counted, giving 2 files with the destination.
TEST_F(PlyjoinTest, HeaderOnlySourceAddsNothingButCounts) {
    put("empty.fax", header(normal, a4));
    ToolResult r = run({"out", "empty"});
    EXPECT_EQ(r.out, "out.fax\nempty.fax\n\n2 files done.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out.fax"), clean_header(normal, a4));
}

// ---- Checks and their messages ----

TEST_F(PlyjoinTest, MismatchesAndBadFiles) {
    struct Case {
        const char* name;
        std::string dest;  // empty: no destination yet
        std::vector<std::string> args;
        std::string out, err;
        std::string dest_after;  // what out.fax holds afterwards
    };
    // The two letters after each header name its resolution and paper, so dest_after shows which
    // source's data got in.
    const std::string fine_b4 = header(fine, b4) + "FB";
    const std::string normal_a4 = header(normal, a4) + "NA";
    const std::string fine_a4 = header(fine, a4) + "FA";
    // Paper is compared before resolution, so when both differ only paper is reported. -f and -n
    // replace the expected resolution from their place onward: after a Normal destination, -f lets
    // fa.fax in although the destination's own header stays Normal. Given before an existing
    // destination, -f leaves its paper unknown, and even a matching source is refused. The first
    // error ends the run; the failing file's name is not printed, but data appended before it
    // stays.
    const Case cases[] = {
        {"paper differs",
         fine_b4,
         {"out", "fa.fax"},
         "out.fax\n",
         paper_message + " src: A4\ndast: B4\n",
         fine_b4},
        {"both differ: paper only",
         fine_b4,
         {"out", "na.fax"},
         "out.fax\n",
         paper_message + " src: A4\ndast: B4\n",
         fine_b4},
        {"resolution differs",
         normal_a4,
         {"out", "fa.fax"},
         "out.fax\n",
         resolution_message + " src: Fine\ndast: Normal\n",
         normal_a4},
        {"-n after a Fine destination",
         fine_a4,
         {"out", "-n", "fa.fax"},
         "out.fax\n",
         resolution_message + " src: Fine\ndast: Normal\n",
         fine_a4},
        {"-f after the destination",
         normal_a4,
         {"out", "-f", "fa.fax"},
         "out.fax\nfa.fax\n\n2 files done.\n",
         "",
         normal_a4 + "FA"},
        {"-f before an existing destination",
         normal_a4,
         {"-f", "out", "na.fax"},
         "out.fax\n",
         paper_message + " src: A4\ndast: unknown\n",
         normal_a4},
        {"-f before a new destination is overridden",
         "",
         {"-f", "out", "na.fax"},
         "out.fax\nna.fax\n\n2 files done.\n",
         "",
         clean_header(normal, a4) + "NA"},
        {"new destination, second source differs",
         "",
         {"out", "na.fax", "fb.fax"},
         "out.fax\nna.fax\n",
         paper_message + " src: B4\ndast: A4\n",
         clean_header(normal, a4) + "NA"},
        {"new destination, first source not fax",
         "",
         {"out", "junk.fax"},
         "out.fax\n",
         "File is not FAX data.\r\n",
         ""},
        {"short source",
         normal_a4,
         {"out", "short.fax"},
         "out.fax\n",
         "File is not FAX data.\r\n",
         normal_a4},
        {"destination not fax",
         "not fax data at all",
         {"out", "na.fax"},
         "",
         "File is not FAX data.\r\n",
         "not fax data at all"},
        {"missing source",
         normal_a4,
         {"out", "na", "missing", "na"},
         "out.fax\nna.fax\n",
         "missing.fax: Can't fileopen.\n",
         normal_a4 + "NA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path("out.fax").c_str());
        // An empty dest leaves out.fax absent, so that the tool has to create it.
        if (!c.dest.empty()) {
            put("out.fax", c.dest);
        }
        put("fb.fax", fine_b4);
        put("na.fax", normal_a4);
        put("fa.fax", fine_a4);
        // junk.fax is longer than a header but has the wrong content, while short.fax ends after
        // three bytes, before a header is complete.
        put("junk.fax", "PK\x03\x04 this is no fax data file");
        put("short.fax", "SF\x01");
        ToolResult r = run(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Every error in this table ends the run with status 1, unlike an unknown option, which is
        // reported with status 0.
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        // An empty dest_after means a file of 0 bytes, not a missing one, so existence is checked
        // on its own.
        EXPECT_TRUE(exists("out.fax"));
        EXPECT_EQ(get("out.fax"), c.dest_after);
    }
}

TEST_F(PlyjoinTest, ReadOnlyDestinationCannotBeOpened) {
    put("out.fax", header(normal, a4));
    ::chmod(path("out.fax").c_str(), 0444);
    ToolOptions options;
    if (::geteuid() == 0) {
        // Root may write to read-only files: run the tool as an unprivileged user.
        ::chmod(dir.path().c_str(), 0777);
        // This runs in the child just before the exec. The group has to be changed first, because
        // after setuid the process no longer has the right to change it.
        options.in_child = [] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(125);
            }
        };
    }
    // x does not exist either, but the destination is opened first, so only out.fax may appear in
    // the error.
    ToolResult r = run({"out", "x"}, options);
    // 125 comes from the hook above and 127 from a failed exec; in both cases the tool never ran,
    // so there is nothing to judge.
    if (::geteuid() == 0 && (r.status == 125 || r.status == 127)) {
        GTEST_SKIP() << "the built tool cannot be run as an unprivileged user here";
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "out.fax: Can't fileopen.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("out.fax"), header(normal, a4));
}

// Appending a file to itself would read back what was just written and grow without end.
TEST_F(PlyjoinTest, SourceThatIsTheDestinationIsRefused) {
    ::mkdir(path("d").c_str(), 0755);
    const std::string dest = header(normal, a4) + random_bytes(40000, 5);
    struct Case {
        const char* name;
        std::string source;
    };
    // Three of the four sources are spelled differently from the destination, so comparing names
    // alone would let them through.
    const Case cases[] = {
        {"same name", "out.fax"},
        {"other path", "d/../out.fax"},
        {"symbolic link", "link.fax"},
        {"hard link", "hard.fax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put("out.fax", dest);
        ::unlink(path("link.fax").c_str());
        ::unlink(path("hard.fax").c_str());
        ::symlink("out.fax", path("link.fax").c_str());
        ::link(path("out.fax").c_str(), path("hard.fax").c_str());
        put("ok.fax", header(normal, a4) + "ok");
        // The first ok is appended before the refusal and the second is never reached, so exactly
        // one "ok" follows the old content.
        ToolResult r = run({"out", "ok", c.source, "ok"});
        EXPECT_EQ(r.out, "out.fax\nok.fax\n");
        EXPECT_EQ(r.err, c.source + ": Can't append the destination to itself.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("out.fax"), dest + "ok");
    }
}

// The destination is created before the source is opened, so the source exists by then, as an
// empty file. The error must name the real cause, not report an empty file as bad fax data.
TEST_F(PlyjoinTest, NewDestinationThatIsAlsoTheSourceIsRefused) {
    ToolResult r = run({"out", "out"});
    EXPECT_EQ(r.err, "out.fax: Can't append the destination to itself.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("out.fax"), "");
}

// ---- Long names: nothing is cut short ----

TEST_F(PlyjoinTest, LongNamesAreNotCut) {
    std::string deep;
    for (int i = 0; i < 12; ++i) {
        // Each directory name has 200 characters, within the usual limit of 255 for one name; only
        // the whole path grows long, to 12 * 201 = 2412 bytes before the file name.
        deep += std::string(200, static_cast<char>('a' + i)) + "/";
        ::mkdir(path(deep).c_str(), 0755);
    }
    const std::string name = deep + std::string(250, 'z');  // over 2,600 bytes, no dot
    put(name + ".fax", header(normal, a4) + "long");
    ToolResult r = run({"out", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out.fax\n" + name + ".fax\n\n2 files done.\n");
    EXPECT_EQ(get("out.fax"), clean_header(normal, a4) + "long");
    // With q and .fax the last name has 250 + 1 + 4 = 255 bytes, which common Linux file systems
    // still accept, so the error is about a missing file.
    ToolResult missing = run({"out", name + "q"});
    EXPECT_EQ(missing.err, name + "q.fax: Can't fileopen.\n");
}

// ---- Names without regard to case ----

TEST_F(PlyjoinTest, NamesAreFoundWithoutRegardToCase) {
    ::mkdir(path("Pages").c_str(), 0755);
    // The names on disk differ from the arguments in case only. The output repeats the arguments,
    // not the names found.
    put("Pages/Page1.FAX", header(normal, a4) + "one");
    put("OUT.FAX", header(normal, a4) + "old");
    ToolResult r = run({"out", "pages/page1.fax"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "out.fax\npages/page1.fax\n\n2 files done.\n");
    EXPECT_EQ(get("OUT.FAX"), header(normal, a4) + "old" + "one");
    // A second file in small letters would mean that the tool had created a new destination
    // instead of finding OUT.FAX.
    EXPECT_FALSE(exists("out.fax"));
    // A new destination keeps its name as given, inside the directory found without case.
    r = run({"pages/new", "pages/page1.fax"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("Pages/new.fax"), clean_header(normal, a4) + "one");
}

}  // namespace
