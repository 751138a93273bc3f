// Raw keyboard polling on a terminal, with the terminal's settings restored on every way out.
#include "dos/console.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace dos {

namespace {

// Module state. `raw_active` is read by the signal handlers, so it is a sig_atomic_t and the
// saved settings are written before it is set.
struct termios saved_settings {};
volatile std::sig_atomic_t raw_active = 0;
volatile std::sig_atomic_t wanted = 0;  // between keyboard_open and keyboard_close
bool handlers_installed = false;

// Whether standard input is a terminal does not change during a run: asked once, by the first
// keyboard_open, before any handler that looks at it is installed.
volatile std::sig_atomic_t stdin_terminal = -1;

bool stdin_is_terminal() {
    if (stdin_terminal < 0) {
        stdin_terminal = ::isatty(STDIN_FILENO) != 0 ? 1 : 0;
    }
    return stdin_terminal == 1;
}

constexpr int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGABRT, SIGXCPU,
                                 SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};

bool in_foreground() {
    if (!stdin_is_terminal()) {
        return false;
    }
    pid_t group = ::tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == ::getpgrp();
}

void restore_terminal() {
    if (raw_active) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        raw_active = 0;
    }
}

// Only async-signal-safe calls from here on down to the handlers.
void enter_raw() {
    if (raw_active || !in_foreground()) {
        return;
    }
    struct termios raw {};
    if (::tcgetattr(STDIN_FILENO, &raw) != 0) {
        return;
    }
    saved_settings = raw;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, so that keys typed ahead are kept and still count.
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        raw_active = 1;
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    // The handler was installed with SA_RESETHAND: re-raising ends the process as the signal
    // would have, once the handler returns and the signal is unblocked.
    ::raise(sig);
}

void on_stop_signal(int) {
    int saved_errno = errno;
    bool was_raw = raw_active;
    restore_terminal();
    if (was_raw) {
        wanted = 1;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    ::sigaction(SIGTSTP, &act, nullptr);
    // Back in the foreground, the copy's keyboard comes back; in the background it stays off.
    if (wanted) {
        enter_raw();
    }
    errno = saved_errno;
}

void install_handlers() {
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    std::atexit(restore_terminal);
    for (int sig : fatal_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored
        }
        struct sigaction act {};
        act.sa_handler = on_fatal_signal;
        act.sa_flags = SA_RESETHAND;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_handler = on_stop_signal;
    ::sigaction(SIGTSTP, &act, nullptr);
    act.sa_handler = on_continue;
    ::sigaction(SIGCONT, &act, nullptr);
}

}  // namespace

void keyboard_open() {
    if (!stdin_is_terminal()) {
        return;
    }
    install_handlers();
    wanted = 1;
    enter_raw();
}

int key_poll() {
    if (!raw_active) {
        return 0;
    }
    unsigned char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    return n == 1 ? c : 0;
}

void keyboard_close() {
    wanted = 0;
    restore_terminal();
}

}  // namespace dos
