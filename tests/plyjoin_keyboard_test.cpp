// The key stop at a real terminal: the tool runs with a pseudo-terminal as its controlling
// terminal and standard input, and the terminal's settings must be exactly as they were
// afterwards, whichever way the tool ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "tests/support/run_tool.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string plyjoin = PLYJOIN_PATH;
const std::string key_message =
    "\x83\x4c\x81\x5b\x82\xaa\x89\x9f\x82\xb3\x82\xea\x82\xdc\x82\xb5\x82\xbd."
    "\x8f\x88\x97\x9d\x82\xf0\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb7.\r\n";

std::string fax(std::size_t data_bytes) {
    std::string s(16, '\0');
    s[0] = 'S';
    s[1] = 'F';
    s[2] = 1;
    std::mt19937 gen(42);
    for (std::size_t i = 0; i < data_bytes; ++i) {
        s.push_back(static_cast<char>(gen()));
    }
    return s;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Outcome {
    int status = -1;  // exit status, 128 + signal, or -2 when the child was stopped
    std::string err;
};

// Runs plyjoin in its own session with the pty's slave side as controlling terminal and
// standard input; `background` puts it in a process group that is not the terminal's
// foreground group. `during` runs in the parent once the child has started.
class TerminalRun {
  public:
    TerminalRun() {
        EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ::tcgetattr(slave_, &before_);
    }
    ~TerminalRun() {
        ::close(master_);
        ::close(slave_);
    }
    int master() const { return master_; }
    termios settings_now() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    const termios& settings_before() const { return before_; }

    template <typename During>
    Outcome run(const std::string& cwd, const std::vector<std::string>& args, bool background,
                During during) {
        int err_pipe[2];
        EXPECT_EQ(::pipe(err_pipe), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(err_pipe[1], STDERR_FILENO);
            ::close(err_pipe[0]);
            if (::chdir(cwd.c_str()) != 0) {
                ::_exit(126);
            }
            std::vector<char*> argv{const_cast<char*>(plyjoin.c_str())};
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            if (background) {
                // The session leader stays in the foreground group; the tool runs in another.
                pid_t tool = ::fork();
                if (tool == 0) {
                    ::setpgid(0, 0);
                    ::execv(plyjoin.c_str(), argv.data());
                    ::_exit(127);
                }
                int ws = 0;
                ::waitpid(tool, &ws, WUNTRACED);
                if (WIFSTOPPED(ws)) {
                    ::kill(tool, SIGKILL);
                    ::_exit(99);  // job control stopped it: it touched the terminal
                }
                ::_exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
            }
            ::execv(plyjoin.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        during(pid);
        Outcome o;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) {
            o.err.append(buf, static_cast<std::size_t>(n));
        }
        ::close(err_pipe[0]);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return o;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    termios before_{};
};

class KeyboardTest : public testing::Test {
  protected:
    TempDir dir;
};

// Keys typed ahead of the copy count: the first poll, after the first block, sees the key. What
// the new destination got of the stopped source is taken back; its header stays.
TEST_F(KeyboardTest, KeyTypedAheadStopsTheFirstSourceAndLeavesTheHeader) {
    const std::string source = fax(5 * 16384 + 100);
    write_file(dir.file("src.fax"), source);
    TerminalRun term;
    ASSERT_EQ(::write(term.master(), "x", 1), 1);
    Outcome o = term.run(dir.path(), {"out", "src"}, false, [](pid_t) {});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, key_message);
    EXPECT_TRUE(read_file(dir.file("out.fax")) == source.substr(0, 16));
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

// A destination that cannot be cut back (here a FIFO, which has no length) is named in one
// more line after the key's message: it holds part of the stopped source.
TEST_F(KeyboardTest, DestinationThatCannotBeCutBackIsNamed) {
    ASSERT_EQ(::mkfifo(dir.file("out.fax").c_str(), 0600), 0);
    write_file(dir.file("src.fax"), fax(3 * 16384));
    TerminalRun term;
    ASSERT_EQ(::write(term.master(), "x", 1), 1);
    int feed = -1;
    Outcome o = term.run(dir.path(), {"out", "src"}, false, [&](pid_t) {
        // The destination's header, for its check; the pipe stays open for the whole run.
        feed = ::open(dir.file("out.fax").c_str(), O_WRONLY);
        const std::string header = fax(0);
        ASSERT_EQ(::write(feed, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    });
    ::close(feed);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, key_message + "out.fax: Can't truncate: Invalid argument\n");
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

// Ctrl-C pressed during the copy is a key, not a signal: status 2 after the block in flight,
// and the destination holds exactly what it held before the stopped source. The stopped
// source is a FIFO, so the test knows that the copy is under way when the key comes.
TEST_F(KeyboardTest, CtrlCDuringTheSecondSourceLeavesExactlyTheEarlierBytes) {
    ASSERT_EQ(::mkfifo(dir.file("slow.fax").c_str(), 0600), 0);
    const std::string existing = fax(20000);
    const std::string first = fax(3000);
    const std::string source = fax(3 * 16384);
    write_file(dir.file("out.fax"), existing);
    write_file(dir.file("first.fax"), first);
    const std::string before = existing + first.substr(16);
    TerminalRun term;
    Outcome o = term.run(dir.path(), {"out", "first", "slow"}, false, [&](pid_t) {
        int fd = ::open(dir.file("slow.fax").c_str(), O_WRONLY);  // the first source is done
        const std::size_t part = 16 + 16384 + 100;  // one block and a little of the next
        ASSERT_EQ(::write(fd, source.data(), part), static_cast<ssize_t>(part));
        for (int i = 0; i < 500; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            struct stat st {};
            if (::stat(dir.file("out.fax").c_str(), &st) == 0 &&
                st.st_size == static_cast<off_t>(before.size() + 16384)) {
                break;
            }
        }
        ASSERT_EQ(::write(term.master(), "\x03", 1), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::write(fd, source.data() + part, source.size() - part);
        ::close(fd);
    });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, key_message);
    EXPECT_TRUE(read_file(dir.file("out.fax")) == before) << read_file(dir.file("out.fax")).size();
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

TEST_F(KeyboardTest, NoKeyMeansTheWholeCopyAndTheTerminalUntouched) {
    const std::string source = fax(3 * 16384);
    write_file(dir.file("src.fax"), source);
    TerminalRun term;
    Outcome o = term.run(dir.path(), {"out", "src", "src"}, false, [](pid_t) {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_file(dir.file("out.fax")).size(), 16u + 2 * 3 * 16384u);
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

// In the background of a shell the tool must not touch the terminal, or job control would stop
// it; a key typed there is not for it.
TEST_F(KeyboardTest, BackgroundRunSeesNoKeyAndIsNotStopped) {
    const std::string source = fax(3 * 16384);
    write_file(dir.file("src.fax"), source);
    TerminalRun term;
    ASSERT_EQ(::write(term.master(), "x", 1), 1);
    Outcome o = term.run(dir.path(), {"out", "src"}, true, [](pid_t) {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(read_file(dir.file("out.fax")).size(), 16u + 3 * 16384u);
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

// A fatal signal in the middle of a copy: the process dies of it, the terminal is restored.
// The source is a FIFO that the test fills slowly, so the copy is still going on.
TEST_F(KeyboardTest, FatalSignalDuringCopyRestoresTheTerminal) {
    ASSERT_EQ(::mkfifo(dir.file("slow.fax").c_str(), 0600), 0);
    TerminalRun term;
    bool was_raw = false;
    Outcome o = term.run(dir.path(), {"out", "slow"}, false, [&](pid_t pid) {
        int fd = ::open(dir.file("slow.fax").c_str(), O_WRONLY);
        std::string first = fax(20000);
        ASSERT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        // Wait until the copy has switched the terminal to raw input.
        for (int i = 0; i < 500 && !was_raw; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            was_raw = (term.settings_now().c_lflag & ICANON) == 0;
        }
        ::kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(fd);  // the blocked read ends, and the signal is delivered
    });
    EXPECT_TRUE(was_raw);
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_TRUE(same_settings(term.settings_now(), term.settings_before()));
}

}  // namespace
