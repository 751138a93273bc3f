// The list of names to remove, the sections that change it and the files it names, and the
// handlers that read it.
#include "plyfax/io/signal_cleanup.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace plyfax {

namespace {

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

std::list<std::string> names;  // changed under list_mutex, inside sections only
std::mutex list_mutex;
std::atomic<int> threads_in_sections{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read by a signal handler");
// This thread's depth of sections, and a signal that came during one.
thread_local int section_depth = 0;
thread_local volatile sig_atomic_t deferred_signal = 0;
std::once_flag installed;

void remove_and_reraise(int signal_number) {
    if (section_depth > 0) {
        deferred_signal = signal_number;  // ~SignalSection handles it
        return;
    }
    ending.store(true);
    while (threads_in_sections.load() != 0) {
        const struct timespec pause = {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    // No thread changes the list now, nor makes a file a section covers.
    for (const std::string& name : names) {
        ::unlink(name.c_str());
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    // The signal stays blocked while a handler runs; raised from outside one, it ends the
    // process at once.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::raise(signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void install_actions() {
    for (int s : cleanup_signals) {
        struct sigaction old = {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us: keep it so
        }
        struct sigaction action = {};
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace

void install_signal_cleanup() {
    std::call_once(installed, install_actions);
}

SignalSection::SignalSection() {
    if (section_depth++ > 0) {
        return;
    }
    threads_in_sections.fetch_add(1);
    if (ending.load()) {
        // A handler is removing the files: make none, and wait for the end it brings.
        threads_in_sections.fetch_sub(1);
        for (;;) {
            ::pause();
        }
    }
}

SignalSection::~SignalSection() {
    if (--section_depth > 0) {
        return;
    }
    threads_in_sections.fetch_sub(1);
    const int deferred = deferred_signal;
    if (deferred != 0) {
        deferred_signal = 0;
        remove_and_reraise(deferred);
    }
}

CleanupEntry add_cleanup(std::string path) {
    const std::lock_guard lock(list_mutex);
    return names.insert(names.end(), std::move(path));
}

void drop_cleanup(CleanupEntry entry) {
    const std::lock_guard lock(list_mutex);
    names.erase(entry);
}

}  // namespace plyfax
