// The writer thread of large outputs: every byte arrives once and in order, whatever mix of
// small writes and handed-over vectors it is given and however slowly the other end reads, on
// its thread and without one; a failed write is told; and a write of several parts goes on
// after the system took only some of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plyfax/io/background_writer.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

namespace {

using plyfax::BackgroundWriter;
using Bytes = BackgroundWriter::Bytes;

// Bytes that differ from their neighbours, so that a part out of place shows.
Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

// Everything read from `fd` up to its end, a few kilobytes at a time: slower than the writer.
void read_all(int fd, Bytes& into) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        into.insert(into.end(), buffer, buffer + got);
    }
}

TEST(PlyfaxBackgroundWriter, EveryByteInOrderThroughASlowReader) {
    // Sizes around the writer's bounds: small writes gathered into blocks, vectors copied
    // rather than handed over, vectors handed over, and one larger than what may wait.
    const std::size_t sizes[] = {15,     1,      300,     65535,   65536, 200000, 246901,
                                 262144, 262145, 1 << 20, 5 << 20, 216,   0,      246901};
    for (const char* threads : {"", "1"}) {
        SCOPED_TRACE(*threads != '\0' ? "PLYFAX_THREADS=1" : "on its thread");
        if (*threads != '\0') {
            ::setenv("PLYFAX_THREADS", threads, 1);
        }
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        Bytes got;
        std::thread reader([&] { read_all(p[0], got); });
        Bytes want;
        {
            BackgroundWriter out(p[1]);
            std::uint32_t seed = 1;
            for (int round = 0; round < 3; ++round) {
                for (const std::size_t n : sizes) {
                    Bytes b = pattern(n, seed++);
                    want.insert(want.end(), b.begin(), b.end());
                    if (n % 2 == 0) {
                        out.write(b);
                        EXPECT_TRUE(b.empty());
                    } else {
                        out.write(b.data(), b.size());
                    }
                }
            }
            out.finish();
        }
        ::close(p[1]);
        reader.join();
        ::close(p[0]);
        ::unsetenv("PLYFAX_THREADS");
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(PlyfaxBackgroundWriter, AFailedWriteIsTold) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        BackgroundWriter out(fd);
        Bytes b = pattern(300000, 7);
        out.write(b);
        try {
            out.finish();
            ADD_FAILURE() << "finish() took a failed write";
        } catch (const plyfax::OutputError& e) {
            EXPECT_EQ(std::string(e.what()), "write error: No space left on device");
        }
        // And so does every write after it.
        EXPECT_THROW(
            {
                for (int i = 0; i < 100; ++i) {
                    Bytes more = pattern(300000, 8);
                    out.write(more);
                }
                out.finish();
            },
            plyfax::OutputError);
    }
    ::close(fd);
}

void on_signal(int) {}

// A signal that reaches a writer blocked on a full pipe ends its writev after the bytes that
// went in; the rest must follow from the byte after them, inside a part or at a part's start.
TEST(PlyfaxBackgroundWriter, AShortWriteGoesOnWhereItStopped) {
    struct sigaction action = {}, old = {};
    action.sa_handler = on_signal;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int capacity = ::fcntl(p[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const Bytes parts[] = {pattern(1000, 1), pattern(200000, 2), pattern(50000, 3)};
    Bytes want;
    std::vector<iovec> iov;
    for (const Bytes& b : parts) {
        want.insert(want.end(), b.begin(), b.end());
        iov.push_back({const_cast<std::uint8_t*>(b.data()), b.size()});
    }
    std::atomic<bool> ok{false};
    std::thread writer([&] {
        ok = plyfax::write_all(p[1], iov.data(), static_cast<int>(iov.size()));
        ::close(p[1]);
    });
    Bytes got;
    // Each time the pipe is full the writer waits in writev: a signal then cuts it short.
    // Reading whole pages of the pipe lets it fill to its capacity again.
    for (int cut = 0; cut < 3; ++cut) {
        int queued = 0;
        for (int tries = 0; tries < 10000 && queued < capacity; ++tries) {
            ASSERT_EQ(::ioctl(p[0], FIONREAD, &queued), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(queued, capacity);
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        std::uint8_t page[8192];
        ASSERT_EQ(::read(p[0], page, sizeof page), static_cast<ssize_t>(sizeof page));
        got.insert(got.end(), page, page + sizeof page);
    }
    read_all(p[0], got);
    writer.join();
    ::close(p[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
