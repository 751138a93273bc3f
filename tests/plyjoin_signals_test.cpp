// Signals held back for the length of a transfer: one that comes meanwhile takes effect as soon
// as the transfer is over, exactly as it would have at once, and an ignored one stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "dos/handle_io.h"
#include "farptr/farptr.h"
#include "tests/support/run_tool.h"

namespace {

volatile std::sig_atomic_t deliveries = 0;

void count_delivery(int) {
    deliveries = deliveries + 1;
}

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int in_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return ws;
}

TEST(SignalBlock, AHandledSignalWaitsForTheEndOfTheTransfer) {
    int ws = in_child([] {
        std::signal(SIGUSR1, count_delivery);
        for (int round = 0; round < 3; ++round) {  // the gate stays right after each delivery
            const int before = deliveries;
            {
                dos::SignalBlock hold;
                ::raise(SIGUSR1);
                if (deliveries != before) {
                    ::_exit(10);  // delivered inside the transfer
                }
            }
            if (deliveries != before + 1) {
                ::_exit(11);  // not delivered after it, or more than once
            }
            ::raise(SIGUSR1);  // outside a transfer: at once
            if (deliveries != before + 2) {
                ::_exit(12);
            }
        }
    });
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

// A signal that ends the program ends it after the transfer, by that signal.
TEST(SignalBlock, AFatalSignalEndsTheProgramAfterTheTransfer) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int ws = in_child([&] {
        {
            dos::SignalBlock hold;
            ::raise(SIGTERM);
            ::kill(::getpid(), SIGHUP);
            if (::write(pipe_fds[1], "x", 1) != 1) {  // still alive inside the transfer
                ::_exit(20);
            }
        }
        ::_exit(21);  // never reached
    });
    ::close(pipe_fds[1]);
    char c = 0;
    EXPECT_EQ(::read(pipe_fds[0], &c, 1), 1);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(ws));
    EXPECT_TRUE(WTERMSIG(ws) == SIGHUP || WTERMSIG(ws) == SIGTERM);
}

// Left at its default, a signal that ends the program cuts a write short; held back, it waits
// until the whole block is written.
TEST(SignalBlock, ASignalNeverCutsAWrite) {
    testing_support::TempDir dir;
    const std::string path = dir.file("out");
    constexpr std::int32_t size = 32 << 20;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::uint8_t> data(size, 0x5A);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::write(ready[1], "x", 1) != 1) {
            ::_exit(30);
        }
        farptr_write(fd, data.data(), size);
        ::_exit(31);  // the signal ends the program first
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(pid, SIGTERM);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM);
    // Nothing written when the signal came before the write began, else all of it.
    EXPECT_TRUE(st.st_size == 0 || st.st_size == size) << st.st_size;
}

TEST(SignalBlock, AnIgnoredSignalStaysIgnored) {
    int ws = in_child([] {
        std::signal(SIGHUP, SIG_IGN);
        {
            dos::SignalBlock hold;
            ::raise(SIGHUP);
        }
        ::raise(SIGHUP);
    });
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0);
}

}  // namespace
