// The one way plyfax runs work on threads of its own. A WorkerThreads starts a number of
// threads that each run the same work and ends them in its destructor. Its rules:
//
// - How many: the caller says how many it wants (its own reckoning of what pays); at most
//   PLYFAX_THREADS - 1 start beside the calling thread when that variable is set, so that
//   PLYFAX_THREADS=1 runs everything on the calling thread (for measurements and tests).
// - Fallback: when no thread, or fewer than asked, can be started, started() says how many
//   run; the caller does the work of those missing itself, on its own thread. No other way
//   exists to do without threads.
// - Failures: an exception thrown on a worker ends that worker only; it is kept, failed()
//   turns true (on_failure, when given, runs on the worker to wake whoever waits), and
//   join() rethrows the first one on the caller's thread once every worker has ended. A
//   worker's output files have been given up (and their temporary files removed) by then,
//   as the exception left their scope.
// - Signals: the workers run with SIGINT, SIGTERM, SIGHUP and SIGQUIT blocked, so that a
//   signal that ends the run is handled on the calling thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plyfax {

// The threads that may be started beside the calling one for a job that wants `wanted`:
// `wanted`, capped by PLYFAX_THREADS - 1 when that is set; never below 0.
int thread_budget(int wanted);

// The cores of this machine (at least 1).
int core_count();

// Polls `ready` for up to `ns` nanoseconds; whether it turned true. For a wait that is about
// to end: a thread that blocks gives its core back, and on a virtual machine whose idle cores
// halt, waking it again can take milliseconds, far more than the work it waits for.
template <typename Ready>
bool spin_until(Ready ready, long ns) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    for (unsigned n = 1;; ++n) {
        if (ready()) {
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        if (n % 16 == 0 && std::chrono::steady_clock::now() >= end) {
            return ready();
        }
    }
}

class WorkerThreads {
  public:
    // Starts up to thread_budget(count) threads, thread i running work(i), i from 0.
    WorkerThreads(int count, std::function<void(int)> work, std::function<void()> on_failure = {});
    // Waits for the threads; a failure not taken by join() is dropped (the caller is failing
    // already, or chose to go on without them).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    int started() const { return static_cast<int>(threads_.size()); }
    bool failed() const { return failed_.load(); }

    // Waits for every thread to end (polling for up to `spin_ns` first, spin_until); then
    // rethrows the first exception a worker threw.
    void join(long spin_ns = 0);

  private:
    struct Start;
    static void* start(void* arg);
    void run(int index);

    std::function<void(int)> work_;
    std::function<void()> on_failure_;
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    // Threads of the library, not std::thread: join() looks whether one has ended without
    // waiting for it (pthread_tryjoin_np).
    std::vector<pthread_t> threads_;
    std::vector<char> joined_;
    std::vector<std::unique_ptr<Start>> starts_;
    char* stacks_ = nullptr;  // the threads' stacks, each above a guard page
    std::size_t stacks_bytes_ = 0;
};

}  // namespace plyfax
