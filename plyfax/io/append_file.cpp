// Adding to the end of an existing file with the way back to its old length, and the signal
// handlers that only note a signal so that the way back runs on the writer's own flow.
#include "plyfax/io/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

volatile std::sig_atomic_t stop_signal = 0;

void note_signal(int signal_number) {
    if (stop_signal == 0) {
        stop_signal = signal_number;
    }
}

void install_noting_handlers() {
    for (int s : stop_signals) {
        struct sigaction old = {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup): keep it so
        }
        struct sigaction action = {};
        action.sa_handler = note_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace

AppendFile::AppendFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw ToolError(system_message(errno));
    }
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        throw ToolError(system_message(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw ToolError("not a regular file, which could be cut back after a failure");
    }
    // Two runs adding to one file at once would write over each other, and the cut-back of
    // one would take the other's sources too.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        throw ToolError(error == EWOULDBLOCK ? "another run is adding to it; try again later"
                                             : system_message(error));
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    old_length_ = st.st_size;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void AppendFile::begin() {
    install_noting_handlers();
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        throw ToolError(system_message(errno));
    }
    if (end != old_length_) {
        throw ToolError("its length changed while the sources were checked");
    }
}

bool AppendFile::stopped() {
    return stop_signal != 0;
}

std::string AppendFile::stop_signal_name() {
    const char* name = ::sigabbrev_np(stop_signal);
    return name != nullptr ? std::string("SIG") + name : "a signal";
}

void AppendFile::sync() {
    if (::fsync(fd_) != 0) {
        throw OutputError("cannot put the data on the disk: " + system_message(errno));
    }
}

int AppendFile::cut_back() {
    if (::ftruncate(fd_, old_length_) != 0 || ::fsync(fd_) != 0) {
        return errno;
    }
    ::lseek(fd_, 0, SEEK_END);
    return 0;
}

void AppendFile::end_by_signal() {
    const int s = stop_signal != 0 ? stop_signal : SIGTERM;
    ::close(fd_);
    fd_ = -1;
    std::signal(s, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, s);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(s);
    ::_exit(128 + s);  // not reached: the signal's default action ends the process
}

}  // namespace plyfax
