// The pool that info walks many files on: results taken in order whatever order the work ends
// in, no more than the window waiting, a failure carried to the caller at its place, and the
// same answers on one thread; PLYFAX_THREADS=1 keeps all of it on the calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plyfax/io/ordered_pool.h"

namespace {

TEST(PlyfaxOrderedPool, ResultsAreTakenInOrderWithinTheWindow) {
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::vector<std::size_t> taken;
        const std::size_t window = 3;
        std::atomic<std::size_t> ahead{0};  // started but not taken
        std::size_t most_ahead = 0;
        plyfax::run_in_order<std::string>(
            50, threads, window,
            [&](std::size_t i) {
                ++ahead;
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Later items finish first now and then.
                std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 10));
                --running;
                return std::to_string(i);
            },
            [&](std::size_t i, std::string& result) {
                most_ahead = std::max<std::size_t>(most_ahead, ahead.load());
                --ahead;
                EXPECT_EQ(result, std::to_string(i));
                taken.push_back(i);
            });
        ASSERT_EQ(taken.size(), 50u);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            EXPECT_EQ(taken[i], i);
        }
        EXPECT_LE(most.load(), threads);
        EXPECT_LE(most_ahead, threads == 1 ? 1 : window);
    }
}

TEST(PlyfaxOrderedPool, AFailureIsThrownAtItsPlaceOnTheCallingThread) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::size_t> taken;
        try {
            plyfax::run_in_order<int>(
                20, threads, 8,
                [](std::size_t i) {
                    if (i == 7) {
                        throw std::runtime_error("item 7");
                    }
                    return static_cast<int>(i);
                },
                [&](std::size_t i, int&) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    taken.push_back(i);
                });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 7");
        }
        EXPECT_EQ(taken.size(), 7u);  // every item before the failure, none after
    }
    // Work running when an item fails has ended before the failure reaches the caller.
    std::atomic<int> running{0};
    try {
        plyfax::run_in_order<int>(
            40, 4, 8,
            [&](std::size_t i) {
                ++running;
                std::this_thread::sleep_for(std::chrono::milliseconds(i == 2 ? 1 : 20));
                --running;
                if (i == 2) {
                    throw std::runtime_error("item 2");
                }
                return 0;
            },
            [](std::size_t, int&) {});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error&) {
        EXPECT_EQ(running.load(), 0);
    }
    // A failure of take stops the pool; its threads are joined before it reaches the caller.
    EXPECT_THROW(plyfax::run_in_order<int>(
                     100, 4, 4, [](std::size_t i) { return static_cast<int>(i); },
                     [](std::size_t i, int&) {
                         if (i == 3) {
                             throw std::logic_error("take");
                         }
                     }),
                 std::logic_error);
}

TEST(PlyfaxOrderedPool, OneThreadSetRunsEveryItemOnTheCallingThread) {
    ::setenv("PLYFAX_THREADS", "1", 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    std::size_t taken = 0;
    plyfax::run_in_order<int>(
        30, 8, 4,
        [&](std::size_t i) {
            if (std::this_thread::get_id() != caller) {
                ++elsewhere;
            }
            return static_cast<int>(i);
        },
        [&](std::size_t i, int& result) {
            EXPECT_EQ(result, static_cast<int>(i));
            ++taken;
        });
    ::unsetenv("PLYFAX_THREADS");
    EXPECT_EQ(taken, 30u);
    EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
