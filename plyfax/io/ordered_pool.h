// Work on many items at once, results taken in order: work(i) runs on a pool of threads for
// each i from 0 to count - 1, and take(i, result) on the calling thread for each i in turn, as
// soon as the results before it have been taken. At most `window` results wait to be taken, so
// memory stays bounded however many items there are.
//
// The pool is a WorkerThreads (plyfax/io/threads.h), and follows its rules: `threads` is the
// number of workers wanted beside the calling thread, which only takes; PLYFAX_THREADS caps
// them. One thread (threads <= 1), or none to be had, runs everything on the calling thread,
// each work(i) just before its take. An exception thrown by work(i) is carried to the calling
// thread and thrown there in take's place, once the items before it have been taken; one thrown
// by take stops the pool. Either way every worker has ended before the exception reaches the
// caller, and so has any work(i) that was running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "plyfax/io/threads.h"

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
    auto worker = [&](int) {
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
    // A worker that fails outside work(i) (no memory for a result's place) leaves its item
    // undone: the calling thread, which may be waiting for that item, is woken to throw it.
    auto wake_caller = [&] {
        { const std::lock_guard lock(shared.mutex); }
        shared.finished.notify_all();
    };
    WorkerThreads pool(threads > 1 && count > 1 ? threads : 0, worker, wake_caller);
    // Destroyed before the pool, whose destructor joins: the workers are told to stop first.
    struct Stopper {
        Shared& shared;
        void now() {
            {
                const std::lock_guard lock(shared.mutex);
                shared.stopping = true;
            }
            shared.room.notify_all();
        }
        ~Stopper() { now(); }
    } stopper{shared};
    bool alone = pool.started() == 0;
    for (std::size_t i = 0; i < count; ++i) {
        Done d;
        bool found = false;
        {
            std::unique_lock lock(shared.mutex);
            if (!alone) {
                shared.finished.wait(lock,
                                     [&] { return shared.done.count(i) != 0 || pool.failed(); });
            }
            auto at = shared.done.find(i);
            if (at != shared.done.end()) {
                d = std::move(at->second);
                shared.done.erase(at);
                found = true;
            }
        }
        if (!found && !alone) {
            // A worker failed with item i undone: join() throws its exception here, once the
            // others have ended. Should it have none to throw, this thread goes on alone.
            stopper.now();
            pool.join();
            alone = true;
        }
        if (!found) {
            d.result.emplace(work(i));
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
