// Work on many items at once, results taken in order: work(i) runs on a pool of threads for
// each i from 0 to count - 1, and take(i, result) on the calling thread for each i in turn, as
// soon as the results before it have been taken. At most `window` results wait to be taken, so
// memory stays bounded however many items there are.
//
// One thread (threads <= 1), or none to be had, runs everything on the calling thread, each
// work(i) just before its take. An exception thrown by work(i) is carried to the calling thread
// and thrown there in take's place, once the items before it have been taken; one thrown by take
// stops the pool, whose threads are joined before it goes on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace plyfax {

template <class Result>
void run_in_order(std::size_t count, int threads, std::size_t window,
                  const std::function<Result(std::size_t)>& work,
                  const std::function<void(std::size_t, Result&)>& take) {
    struct Done {
        std::optional<Result> result;
        std::exception_ptr failure;
    };
    // Two conditions, so that a change wakes only who waits for it: the workers wait for room
    // in the window, the calling thread for the item it takes next.
    struct Shared {
        std::mutex mutex;
        std::condition_variable room;
        std::condition_variable finished;
        std::map<std::size_t, Done> done;
        std::size_t next = 0;   // the next item for a worker
        std::size_t taken = 0;  // items taken so far
        bool stopping = false;
    } shared;
    const std::size_t limit = window < 1 ? 1 : window;
    auto worker = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(shared.mutex);
                shared.room.wait(lock, [&] {
                    return shared.stopping || shared.next >= count ||
                           shared.next < shared.taken + limit;
                });
                if (shared.stopping || shared.next >= count) {
                    return;
                }
                i = shared.next++;
            }
            Done d;
            try {
                d.result.emplace(work(i));
            } catch (...) {
                d.failure = std::current_exception();
            }
            bool awaited = false;
            {
                const std::lock_guard lock(shared.mutex);
                shared.done.emplace(i, std::move(d));
                awaited = i == shared.taken;
            }
            if (awaited) {
                shared.finished.notify_one();
            }
        }
    };
    std::vector<std::thread> pool;
    struct Joiner {
        Shared& shared;
        std::vector<std::thread>& pool;
        ~Joiner() {
            {
                const std::lock_guard lock(shared.mutex);
                shared.stopping = true;
            }
            shared.room.notify_all();
            for (std::thread& t : pool) {
                t.join();
            }
        }
    } joiner{shared, pool};
    if (threads > 1 && count > 1) {
        try {
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back(worker);
            }
        } catch (const std::system_error&) {
            // No more threads to be had: those there are do the work, or this one alone.
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        Done d;
        if (pool.empty()) {
            d.result.emplace(work(i));
        } else {
            std::unique_lock lock(shared.mutex);
            shared.finished.wait(lock, [&] { return shared.done.count(i) != 0; });
            auto at = shared.done.find(i);
            d = std::move(at->second);
            shared.done.erase(at);
        }
        if (d.failure != nullptr) {
            std::rethrow_exception(d.failure);
        }
        take(i, *d.result);
        {
            const std::lock_guard lock(shared.mutex);
            shared.taken = i + 1;
        }
        shared.room.notify_one();  // room for one more item
    }
}

}  // namespace plyfax
