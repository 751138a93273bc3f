// The one runner of plyfax's threads: how many start (PLYFAX_THREADS caps them, and 1 runs
// everything on the calling thread), a worker's exception reaches the caller at join() after
// every worker has ended, and the signals that end a run are not delivered to workers.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "plyfax/io/threads.h"

namespace {

using plyfax::WorkerThreads;

// Sets PLYFAX_THREADS for the scope of a test.
class ThreadSetting {
  public:
    explicit ThreadSetting(const char* value) {
        if (value != nullptr) {
            ::setenv("PLYFAX_THREADS", value, 1);
        } else {
            ::unsetenv("PLYFAX_THREADS");
        }
    }
    ~ThreadSetting() { ::unsetenv("PLYFAX_THREADS"); }
};

TEST(PlyfaxThreads, TheSettingCapsTheThreadsStarted) {
    struct Case {
        const char* setting;
        int wanted;
        int budget;
    };
    const Case cases[] = {
        {nullptr, 3, 3}, {"1", 3, 0}, {"2", 3, 1}, {"8", 3, 3},
        {"0", 3, 3},  // not a count: no cap
        {"x", 3, 3},     {nullptr, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
        const ThreadSetting setting(c.setting);
        EXPECT_EQ(plyfax::thread_budget(c.wanted), c.budget);
        std::atomic<int> ran{0};
        {
            WorkerThreads threads(c.wanted, [&](int) { ran.fetch_add(1); });
            EXPECT_EQ(threads.started(), c.budget);
            threads.join();
        }
        EXPECT_EQ(ran.load(), c.budget);
    }
}

TEST(PlyfaxThreads, AWorkersExceptionReachesTheCallerAfterAllHaveEnded) {
    const ThreadSetting setting(nullptr);
    // Waited for at once, and polled for first (long enough for the workers to end meanwhile).
    for (const long spin_ns : {0L, 200L * 1000 * 1000}) {
        SCOPED_TRACE(spin_ns);
        std::atomic<int> finished{0};
        std::atomic<int> woken{0};
        WorkerThreads threads(
            4,
            [&](int i) {
                if (i == 2) {
                    throw std::runtime_error("worker 2 failed");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finished.fetch_add(1);
            },
            [&] { woken.fetch_add(1); });
        ASSERT_EQ(threads.started(), 4);
        try {
            threads.join(spin_ns);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "worker 2 failed");
        }
        EXPECT_TRUE(threads.failed());
        EXPECT_EQ(finished.load(), 3);
        EXPECT_EQ(woken.load(), 1);
        threads.join();  // told once
    }
}

// Uses `bytes` of the stack, touching every page of it.
[[gnu::noinline]] int use_stack(std::size_t bytes) {
    constexpr std::size_t step = 4096;
    if (bytes < step) {
        return 0;
    }
    volatile char frame[step];
    frame[0] = 1;
    return frame[0] + use_stack(bytes - step);
}

// The threads' stacks are as large as a thread's by default, and a mapping that earlier
// threads used serves later ones as well.
TEST(PlyfaxThreads, WorkersHaveTheDefaultStack) {
    const ThreadSetting setting(nullptr);
    for (const int count : {4, 1, 6}) {
        SCOPED_TRACE(count);
        std::atomic<int> pages{0};
        WorkerThreads threads(count, [&](int) { pages.fetch_add(use_stack(std::size_t{4} << 20)); });
        ASSERT_EQ(threads.started(), count);
        threads.join();
        EXPECT_EQ(pages.load(), count * 1024);
    }
}

TEST(PlyfaxThreads, WorkersLeaveTheEndingSignalsToTheCaller) {
    const ThreadSetting setting(nullptr);
    std::atomic<int> blocked{0};
    WorkerThreads threads(2, [&](int) {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        int all = 1;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            all &= sigismember(&mask, s);
        }
        all &= sigismember(&mask, SIGPIPE) == 0 ? 1 : 0;  // a write's own
        blocked.fetch_add(all);
    });
    threads.join();
    EXPECT_EQ(blocked.load(), 2);
    sigset_t mine;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGTERM));
}

}  // namespace
