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

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plyfax {

// The threads that may be started beside the calling one for a job that wants `wanted`:
// `wanted`, capped by PLYFAX_THREADS - 1 when that is set; never below 0.
int thread_budget(int wanted);

// The cores of this machine (at least 1).
int core_count();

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

    // Waits for every thread to end; then rethrows the first exception a worker threw.
    void join();

  private:
    void run(int index);

    std::function<void(int)> work_;
    std::function<void()> on_failure_;
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace plyfax
