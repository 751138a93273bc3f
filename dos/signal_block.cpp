// Holding asynchronous signals back for the length of a transfer, without a system call per
// transfer.
//
// A signal whose action is to end the process, left at that default, ends it in the middle of a
// write: the kernel cuts a write short for a signal that is going to kill. Blocking every
// signal around each write would prevent that at the cost of two system calls per block.
// Instead the first hold puts a gate in front of each such signal: a handler that, while a
// transfer is held, only notes the signal, and otherwise, or as soon as the transfer ends, puts
// the signal's earlier action back and raises the signal again, so that it takes effect just as
// it would have. A signal with a handler is not a fatal one, so no write is cut for it.
// Interrupted calls are not restarted: a write goes on where it stopped (handle_write), and a
// read that waits on a pipe comes back, so that a caller holding signals around a whole copy
// sees the signal at once instead of after the pipe's next block. Signals that are ignored stay ignored and have no gate, and
// so do signals that report a fault of the program itself and stop signals, since stopping and
// going on cuts nothing.
#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "dos/handle_io.h"

namespace dos {

namespace {

// Signals whose default action ends the process and that come from outside the program (the
// real-time signals, from SIGRTMIN on, too).
constexpr int outside_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                                   SIGTERM,   SIGUSR1, SIGUSR2, SIGPOLL,   SIGPROF,
                                   SIGVTALRM, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};

// Module state; everything a handler reads or writes is a sig_atomic_t.
volatile std::sig_atomic_t holding = 0;    // transfers being held, nested
volatile std::sig_atomic_t any_noted = 0;  // a signal came while holding
volatile std::sig_atomic_t noted[NSIG] = {};
volatile std::sig_atomic_t gated[NSIG] = {};
volatile std::sig_atomic_t gate_taken_away = 0;  // a signal went through since the gates went up
struct sigaction earlier_actions[NSIG];
bool gates_up = false;

// Puts the signal's earlier action back and raises it. Inside the gate the signal stays
// blocked until the handler returns, and is then delivered with that action.
void pass_on(int sig) {
    ::sigaction(sig, &earlier_actions[sig], nullptr);
    gated[sig] = 0;
    gate_taken_away = 1;
    ::raise(sig);
}

void gate(int sig) {
    if (holding > 0) {
        noted[sig] = 1;
        any_noted = 1;
        return;
    }
    const int saved_errno = errno;
    pass_on(sig);
    errno = saved_errno;
}

void put_up_gate(int sig) {
    if (gated[sig]) {
        return;
    }
    struct sigaction earlier {};
    if (::sigaction(sig, nullptr, &earlier) != 0) {
        return;
    }
    if ((earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler == SIG_IGN) {
        return;  // an ignored signal stays ignored
    }
    earlier_actions[sig] = earlier;
    struct sigaction act {};
    act.sa_handler = gate;
    sigfillset(&act.sa_mask);
    act.sa_flags = 0;
    if (::sigaction(sig, &act, nullptr) == 0) {
        gated[sig] = 1;
    }
}

void put_up_gates() {
    gates_up = true;
    gate_taken_away = 0;
    for (int sig : outside_signals) {
        put_up_gate(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        put_up_gate(sig);
    }
}

}  // namespace

bool signal_held() {
    return holding > 0 && any_noted != 0;
}

// A signal that comes after the last look at the flag but before a read starts to wait would
// be noted and then left waiting as long as the writer keeps the pipe open. So the gated
// signals are blocked from that look until ppoll, which unblocks them as it starts to wait:
// one that came in between is delivered there and ends the wait.
bool wait_for_data(int fd) {
    if (holding == 0) {
        return true;
    }
    sigset_t gated_set;
    sigset_t earlier_mask;
    sigemptyset(&gated_set);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (gated[sig]) {
            sigaddset(&gated_set, sig);
        }
    }
    if (::pthread_sigmask(SIG_BLOCK, &gated_set, &earlier_mask) != 0) {
        return !any_noted;
    }
    if (!any_noted) {
        struct pollfd wanted = {fd, POLLIN, 0};
        (void)::ppoll(&wanted, 1, nullptr, &earlier_mask);  // EINTR: the flag tells
    }
    ::pthread_sigmask(SIG_SETMASK, &earlier_mask, nullptr);
    return !any_noted;
}

SignalBlock::SignalBlock() {
    if (!gates_up || gate_taken_away) {
        put_up_gates();
    }
    holding = holding + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SignalBlock::~SignalBlock() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holding = holding - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (holding > 0 || !any_noted) {
        return;
    }
    any_noted = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (noted[sig]) {
            noted[sig] = 0;
            pass_on(sig);
        }
    }
}

}  // namespace dos
