// The joining tool when reading or writing fails, or a signal comes: never "files done" and
// status 0 after lost data, and a destination that holds only whole sources.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/plyjoin_fixture.h"

namespace {

using namespace plyjoin_testing;

// ---- Faults: never "files done" and status 0 after lost data ----

void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A write that fails in the middle of a source takes back what the destination got of it:
// the destination holds only whole sources, and a later join cannot glue onto half a page.
TEST_F(PlyjoinTest, FailedWriteDuringCopyLeavesOnlyWholeSources) {
    const std::string existing = header(normal, a4, true) + random_bytes(5000, 8);
    const std::string first = random_bytes(3000, 7);
    const std::string big = random_bytes(100000, 9);
    struct Case {
        const char* name;
        std::string dest;  // empty: no destination yet
        std::vector<std::string> args;
        std::string out;
        std::string dest_after;
    };
    const Case cases[] = {
        {"existing destination, second source",
         existing,
         {"out", "first", "big", "first"},
         "out.fax\nfirst.fax\n",
         existing + first},
        {"new destination, second source",
         "",
         {"out", "first", "big", "first"},
         "out.fax\nfirst.fax\n",
         clean_header(normal, a4) + first},
        {"new destination, first source: the header stays",
         "",
         {"out", "big", "first"},
         "out.fax\n",
         clean_header(normal, a4)},
    };
    put("first.fax", header(normal, a4) + first);
    put("big.fax", header(normal, a4) + big);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path("out.fax").c_str());
        if (!c.dest.empty()) {
            put("out.fax", c.dest);
        }
        ToolOptions options;
        options.in_child = [] { limit_file_size(50000); };
        ToolResult r = run(c.args, options);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "out.fax: Can't write: File too large\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(get("out.fax") == c.dest_after) << get("out.fax").size();
    }
}

TEST_F(PlyjoinTest, FailedWriteWithSignalAtDefaultIsStillReported) {
    put("big.fax", header(normal, a4) + random_bytes(100000, 9));
    ToolOptions options;
    options.in_child = [] {
        limit_file_size(50000);
        std::signal(SIGXFSZ, SIG_DFL);
    };
    ToolResult r = run({"out", "big"}, options);
    EXPECT_EQ(r.err, "out.fax: Can't write: File too large\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(PlyjoinTest, HeaderThatCannotBeWrittenIsReported) {
    put("a.fax", header(fine, a4) + "data");
    ToolOptions options;
    options.in_child = [] { limit_file_size(10); };
    ToolResult r = run({"out", "a"}, options);
    EXPECT_EQ(r.out, "out.fax\n");
    EXPECT_EQ(r.err, "out.fax: Can't write: File too large\n");
    EXPECT_EQ(r.status, 1);
    // Not even part of the header stays: the new file is left empty.
    EXPECT_EQ(get("out.fax"), "");
}

TEST_F(PlyjoinTest, UnreadableSourceIsReported) {
    ::mkdir(path("dir.fax").c_str(), 0755);
    ToolResult r = run({"out", "dir.fax"});
    EXPECT_EQ(r.out, "out.fax\n");
    EXPECT_EQ(r.err, "dir.fax: Can't read: Is a directory\n");
    EXPECT_EQ(r.status, 1);
}

// Progress, usage and revision text that cannot be written is a failed write like any other.
TEST_F(PlyjoinTest, FailedStandardOutputIsReported) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* out;  // what standard output is
        std::string err;
    };
    const std::string full = "standard output: Can't write: No space left on device\n";
    const std::string closed = "standard output: Can't write: Bad file descriptor\n";
    const Case cases[] = {
        {"join to a full device", {"out", "a"}, "/dev/full", full},
        {"usage to a full device", {"-h"}, "/dev/full", full},
        {"revision to a full device", {"-#"}, "/dev/full", full},
        {"join with standard output closed", {"out", "a"}, nullptr, closed},
    };
    put("a.fax", header(fine, a4) + "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path("out.fax").c_str());
        ToolOptions options;
        const char* out = c.out;
        options.in_child = [out] {
            if (out == nullptr) {
                ::close(STDOUT_FILENO);
            } else {
                ::dup2(::open(out, O_WRONLY), STDOUT_FILENO);
            }
        };
        ToolResult r = run(c.args, options);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        if (c.args.size() > 1) {
            EXPECT_EQ(get("out.fax"), clean_header(fine, a4) + "data");
        }
    }
}

// With standard output closed, the first file opened would get its descriptor: the progress
// text of a long run must never land in the destination.
TEST_F(PlyjoinTest, ClosedStandardOutputNeverReachesTheDestination) {
    std::vector<std::string> args = {"out"};
    for (int i = 0; i < 600; ++i) {
        args.push_back("a-source-with-a-rather-long-name");  // well past a stdio buffer
    }
    put("a-source-with-a-rather-long-name.fax", header(normal, a4) + "x");
    ToolOptions options;
    options.in_child = [] { ::close(STDOUT_FILENO); };
    ToolResult r = run(args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard output: Can't write: Bad file descriptor\n");
    EXPECT_TRUE(get("out.fax") == clean_header(normal, a4) + std::string(600, 'x'));
}

// A source that is a pipe may keep the tool waiting for its writer; a signal that ends the
// program must still end it then, not only once more data has come.
TEST_F(PlyjoinTest, SignalEndsAToolWaitingOnAPipe) {
    ASSERT_EQ(::mkfifo(path("slow.fax").c_str(), 0600), 0);
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        if (::chdir(dir.path().c_str()) != 0) {
            ::_exit(126);
        }
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(null_fd, STDOUT_FILENO);
        ::execl(plyjoin.c_str(), plyjoin.c_str(), "-v", "out", "slow", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int fd = ::open(path("slow.fax").c_str(), O_WRONLY);  // the tool has opened its end
    const std::string part = header(normal, a4) + "some page data";
    ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    // Once the destination holds its header, the tool is in its copy, reading the pipe.
    for (int i = 0; i < 500 && get("out.fax").size() < 16; ++i) {
        ::usleep(10000);
    }
    ::kill(tool, SIGTERM);
    int ws = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {  // the writer keeps the pipe open meanwhile
        ended = ::waitpid(tool, &ws, WNOHANG);
        if (ended == 0) {
            ::usleep(10000);
        }
    }
    ::close(fd);
    if (ended == 0) {
        ::waitpid(tool, &ws, 0);
    }
    EXPECT_NE(ended, 0) << "the signal waited for the pipe";
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM);
}

// A signal that ends the tool in the middle of a source still leaves only whole sources: the
// destination is cut back before the tool ends, by that signal. Runs are killed at random
// moments of a copy long enough to be caught in its middle.
TEST_F(PlyjoinTest, SignalDuringACopyLeavesOnlyWholeSources) {
    const std::string old = header(fine, b4) + random_bytes(5000, 1);
    const std::string data = random_bytes(24 << 20, 2);
    put("big.fax", header(fine, b4) + data);
    std::mt19937 gen(20);
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    int cut = 0;
    for (int run = 0; run < 24; ++run) {
        put("all.fax", old);
        const int sig = signals[run % 4];
        pid_t tool = ::fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            if (::chdir(dir.path().c_str()) != 0) {
                ::_exit(126);
            }
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(null_fd, STDOUT_FILENO);
            ::execl(plyjoin.c_str(), plyjoin.c_str(), "all", "big", "big",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(gen() % 40000));
        ::kill(tool, sig);
        int ws = 0;
        ::waitpid(tool, &ws, 0);
        const std::string now = get("all.fax");
        const std::size_t whole = (now.size() - old.size()) / data.size();
        ASSERT_EQ(now.size(), old.size() + whole * data.size()) << "run " << run;
        ASSERT_EQ(now.substr(0, old.size()), old);
        for (std::size_t k = 0; k < whole; ++k) {
            ASSERT_TRUE(now.compare(old.size() + k * data.size(), data.size(), data) == 0);
        }
        if (WIFSIGNALED(ws)) {
            EXPECT_EQ(WTERMSIG(ws), sig);
            cut += whole < 2 ? 1 : 0;
        } else {
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0 && whole == 2);
        }
    }
    EXPECT_GT(cut, 0) << "no run was caught before its end";
}

}  // namespace
