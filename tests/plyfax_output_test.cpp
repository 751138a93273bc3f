// Outputs written under a temporary name: the target appears only when complete, a failed or
// killed run leaves neither a partial target nor a temporary file, and an existing file keeps
// its permissions and any symbolic link that leads to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/io/output_file.h"
#include "plyfax_process.h"

namespace {

using plyfax::OutputFile;
using plyfax_test::read_file;
using plyfax_test::TempDir;
using plyfax_test::write_file;

void put(OutputFile& out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out.stream());
}

TEST(PlyfaxOutput, CommitRenamesAndLeavesNoTemporary) {
    TempDir dir;
    {
        OutputFile out(dir.file("a.fax"));
        put(out, "data");
        EXPECT_FALSE(plyfax_test::file_exists(dir.file("a.fax")));  // not before commit
        out.commit();
    }
    EXPECT_EQ(read_file(dir.file("a.fax")), "data");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.fax"});
}

// A write too large for the stream's buffer fails at once; the flush in the commit then has
// nothing left to write and succeeds, which must not pass for a complete output.
TEST(PlyfaxOutput, AnEarlierFailedWriteFailsTheCommit) {
    OutputFile out("/dev/full");
    const std::string block(1 << 16, 'x');
    EXPECT_NE(std::fwrite(block.data(), 1, block.size(), out.stream()), block.size());
    EXPECT_THROW(out.commit(), plyfax::ToolError);
}

TEST(PlyfaxOutput, UncommittedRunLeavesExistingFileAlone) {
    TempDir dir;
    write_file(dir.file("old.fax"), "old");
    {
        OutputFile out(dir.file("old.fax"));
        put(out, "new, half written");
    }
    {
        OutputFile out(dir.file("none.fax"));
        put(out, "x");
    }
    EXPECT_EQ(read_file(dir.file("old.fax")), "old");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"old.fax"});
}

TEST(PlyfaxOutput, ReplacementKeepsModeAndSymbolicLink) {
    TempDir dir;
    write_file(dir.file("real.fax"), "old");
    ::chmod(dir.file("real.fax").c_str(), 0640);
    ASSERT_EQ(::symlink("real.fax", dir.file("link.fax").c_str()), 0);
    {
        OutputFile out(dir.file("link.fax"));
        put(out, "new");
        out.commit();
    }
    struct stat st = {};
    ASSERT_EQ(::lstat(dir.file("link.fax").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(dir.file("real.fax").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir.file("real.fax")), "new");
}

// A set of outputs: nothing appears before commit(), a set given up leaves everything as it
// was, and a committed one replaces a file through its link keeping its mode, makes the new
// ones with the umask's mode and writes a device in place.
TEST(PlyfaxOutput, ASetAppearsWholeOrNotAtAll) {
    TempDir dir;
    write_file(dir.file("real.fax"), "old");
    ::chmod(dir.file("real.fax").c_str(), 0640);
    ASSERT_EQ(::symlink("real.fax", dir.file("link.fax").c_str()), 0);
    const std::vector<std::string> names = {dir.file("link.fax"), dir.file("new.fax"),
                                            "/dev/null"};
    const std::vector<std::string> before = {"link.fax", "real.fax"};
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        const mode_t old_mask = ::umask(022);
        {
            plyfax::OutputSet set(names);
            set.write(0, "new 0", 5);
            set.write(1, "HEAD", 4, -1, 0, 0);
            set.write(2, "gone", 4);
            EXPECT_EQ(read_file(dir.file("real.fax")), "old");
            EXPECT_EQ(dir.entries().size(), 4u);  // two temporary files beside the two
            if (commit) {
                set.commit();
            }
        }
        ::umask(old_mask);
        if (!commit) {
            EXPECT_EQ(dir.entries(), before);
            EXPECT_EQ(read_file(dir.file("real.fax")), "old");
            continue;
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.fax", "new.fax", "real.fax"}));
        struct stat st = {};
        ASSERT_EQ(::lstat(dir.file("link.fax").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(::stat(dir.file("real.fax").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read_file(dir.file("real.fax")), "new 0");
        ASSERT_EQ(::stat(dir.file("new.fax").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(read_file(dir.file("new.fax")), "HEAD");
    }
    // A directory among the names is refused before anything is made, naming it.
    try {
        plyfax::OutputSet set({dir.file("x.fax"), dir.path()});
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputSetError& e) {
        EXPECT_EQ(e.path(), dir.path());
        EXPECT_STREQ(e.what(), "is a directory");
    }
}

// Files written before their set is made: a set takes one as its file when it was written
// whole beside that file's target, keeping the mode of a file it replaces; one it cannot take
// (written elsewhere, for a device, or never offered) is removed with its draft, and the set
// writes that file itself.
TEST(PlyfaxOutput, DraftsAreTakenByTheSetOrRemoved) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("old.fax"), "old");
    ::chmod(dir.file("old.fax").c_str(), 0600);
    const mode_t old_mask = ::umask(022);
    const std::string source_bytes = "HEADpage";
    write_file(dir.file("sub/in"), source_bytes);
    {
        const int source = ::open(dir.file("sub/in").c_str(), O_RDONLY);
        ASSERT_GE(source, 0);
        std::vector<std::unique_ptr<plyfax::OutputDraft>> drafts;
        // Written as the files of the set: beside their targets, in another directory, for the
        // device, and one more.
        for (const char* guess : {"new.fax", "old.fax", "sub/x.fax", "dev.fax", "unused.fax"}) {
            drafts.push_back(std::make_unique<plyfax::OutputDraft>());
            ASSERT_TRUE(drafts.back()->write(dir.file(guess), "H:", 2, source, 4, 8)) << guess;
        }
        EXPECT_EQ(dir.entries().size(), 2u + 4u);  // old.fax, sub and four drafts beside them
        plyfax::OutputSet set({dir.file("new.fax"), dir.file("old.fax"), dir.file("far.fax"),
                               "/dev/null"});
        EXPECT_TRUE(set.adopt(0, *drafts[0]));
        EXPECT_TRUE(set.adopt(1, *drafts[1]));
        EXPECT_FALSE(set.adopt(2, *drafts[2]));  // in another directory
        EXPECT_FALSE(set.adopt(3, *drafts[3]));  // a device is written in place
        EXPECT_FALSE(set.adopt(0, *drafts[4]));  // file 0 is written already
        set.write(2, "far", 3);
        set.write(3, "x", 1);
        drafts.clear();  // those not taken go
        set.commit();
        ::close(source);
    }
    ::umask(old_mask);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"far.fax", "new.fax", "old.fax", "sub"}));
    EXPECT_EQ(read_file(dir.file("new.fax")), "H:page");
    EXPECT_EQ(read_file(dir.file("old.fax")), "H:page");
    EXPECT_EQ(read_file(dir.file("far.fax")), "far");
    struct stat st = {};
    ASSERT_EQ(::stat(dir.file("old.fax").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(dir.file("new.fax").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::vector<std::string> sub;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("sub"))) {
        sub.push_back(e.path().filename().string());
    }
    EXPECT_EQ(sub, std::vector<std::string>{"in"});
}

TEST(PlyfaxOutput, NewFileGetsUmaskMode) {
    TempDir dir;
    mode_t old = ::umask(022);
    {
        OutputFile out(dir.file("n.pbm"));
        out.commit();
    }
    ::umask(old);
    struct stat st = {};
    ASSERT_EQ(::stat(dir.file("n.pbm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(PlyfaxOutput, UnwritablePlacesAreErrors) {
    TempDir dir;
    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {dir.path(), "is a directory"},
        {dir.file("missing/out.fax"), "cannot create a file in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            OutputFile out(c.path);
            FAIL() << "no error";
        } catch (const plyfax::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(PlyfaxOutput, KilledRunLeavesNoTemporary) {
    TempDir dir;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(s);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            OutputFile out(dir.file("k.fax"));
            put(out, "partial");
            std::fflush(out.stream());
            std::raise(s);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), s);
        EXPECT_TRUE(dir.entries().empty());
    }
}

}  // namespace
