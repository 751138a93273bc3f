// Starting, failing and joining plyfax's worker threads under one set of rules.
#include "plyfax/io/threads.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace plyfax {

namespace {

// PLYFAX_THREADS as a count of threads, the calling one among them; 0 when unset or not a
// positive number.
int thread_setting() {
    const char* text = std::getenv("PLYFAX_THREADS");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 ? static_cast<int>(n < 4096 ? n : 4096) : 0;
}

// The signals whose handling belongs to the calling thread; SIGPIPE is the writing thread's
// own and stays open.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&set, s);
    }
    return set;
}

// The stack a thread gets when none is given (set from the process's stack limit), in whole
// pages.
std::size_t default_stack_bytes(std::size_t page) {
    std::size_t size = 0;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) == 0) {
        ::pthread_attr_getstacksize(&attr, &size);
        ::pthread_attr_destroy(&attr);
    }
    size = std::max<std::size_t>(size == 0 ? std::size_t{8} << 20 : size, PTHREAD_STACK_MIN);
    return (size + page - 1) / page * page;
}

// Mappings of stacks that no thread uses any more, kept for the next threads: giving one back
// to the system (munmap) costs as much as the library's giving back of its stacks. A few are
// kept; the system takes the rest, and these at the exit.
class StackCache {
  public:
    // A mapping of at least `bytes`; `bytes` is then its size. Null when none can be made.
    char* take(std::size_t& bytes) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->second >= bytes) {
                    char* stacks = it->first;
                    bytes = it->second;
                    free_.erase(it);
                    return stacks;
                }
            }
        }
        void* stacks = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        return stacks == MAP_FAILED ? nullptr : static_cast<char*>(stacks);
    }
    void give(char* stacks, std::size_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            if (free_.size() < kept) {
                free_.emplace_back(stacks, bytes);
                return;
            }
        }
        ::munmap(stacks, bytes);
    }

  private:
    static constexpr std::size_t kept = 4;
    std::mutex mutex_;
    std::vector<std::pair<char*, std::size_t>> free_;
};

// Never destroyed: a pool may end after the static objects have.
StackCache& stack_cache() {
    static StackCache* const cache = new StackCache;
    return *cache;
}

}  // namespace

int thread_budget(int wanted) {
    const int setting = thread_setting();
    const int most = setting > 0 ? setting - 1 : wanted;
    return wanted < 0 ? 0 : (wanted < most ? wanted : most);
}

int core_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

struct WorkerThreads::Start {
    WorkerThreads* self;
    int index;
};

void* WorkerThreads::start(void* arg) {
    const Start* s = static_cast<const Start*>(arg);
    s->self->run(s->index);
    return nullptr;
}

WorkerThreads::WorkerThreads(int count, std::function<void(int)> work,
                             std::function<void()> on_failure)
    : work_(std::move(work)), on_failure_(std::move(on_failure)) {
    const int n = thread_budget(count);
    if (n == 0) {
        return;
    }
    // A thread starts with the mask of the one that made it.
    const sigset_t blocked = ending_signals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
    threads_.reserve(static_cast<std::size_t>(n));
    starts_.reserve(static_cast<std::size_t>(n));
    // The threads' stacks are ours, in one mapping, each above a guard page: a thread whose
    // stack the library made gives most of it back to the system as it ends (madvise), which
    // with several threads ending at once makes each wait for the others' cores (TLB
    // shootdowns), a millisecond or so on a virtual machine; ours go in one piece once all
    // have ended, and are kept for the next threads (StackCache).
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t stack = default_stack_bytes(page);
    stacks_bytes_ = (stack + page) * static_cast<std::size_t>(n);
    stacks_ = stack_cache().take(stacks_bytes_);
    for (int i = 0; i < n; ++i) {
        starts_.push_back(std::make_unique<Start>(Start{this, i}));
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        if (stacks_ != nullptr) {
            char* guard = stacks_ + static_cast<std::size_t>(i) * (stack + page);
            ::mprotect(guard, page, PROT_NONE);
            ::pthread_attr_setstack(&attr, guard + page, stack);
        }
        pthread_t thread;
        const int made = ::pthread_create(&thread, &attr, &WorkerThreads::start, starts_.back().get());
        ::pthread_attr_destroy(&attr);
        if (made != 0) {
            starts_.pop_back();
            break;  // no more threads to be had: the caller does the rest
        }
        threads_.push_back(thread);
    }
    joined_.assign(threads_.size(), 0);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

WorkerThreads::~WorkerThreads() {
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (joined_[i] == 0) {
            ::pthread_join(threads_[i], nullptr);
            joined_[i] = 1;
        }
    }
    if (stacks_ != nullptr) {
        stack_cache().give(stacks_, stacks_bytes_);
    }
}

void WorkerThreads::run(int index) {
    try {
        work_(index);
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            if (failure_ == nullptr) {
                failure_ = std::current_exception();
            }
        }
        failed_.store(true);
        if (on_failure_) {
            on_failure_();
        }
    }
}

void WorkerThreads::join(long spin_ns) {
    if (spin_ns > 0) {
        // Every thread that has ended is joined at once; the rest are waited for once the
        // time is up.
        std::size_t left = 0;
        spin_until(
            [&] {
                left = 0;
                for (std::size_t i = 0; i < threads_.size(); ++i) {
                    if (joined_[i] == 0 && ::pthread_tryjoin_np(threads_[i], nullptr) == 0) {
                        joined_[i] = 1;
                    }
                    left += joined_[i] == 0 ? 1 : 0;
                }
                return left == 0;
            },
            spin_ns);
    }
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (joined_[i] == 0) {
            ::pthread_join(threads_[i], nullptr);
            joined_[i] = 1;
        }
    }
    std::exception_ptr failure;
    {
        const std::lock_guard lock(mutex_);
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure != nullptr) {
        std::rethrow_exception(failure);
    }
}

}  // namespace plyfax
