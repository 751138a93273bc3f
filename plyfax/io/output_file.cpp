// The temporary-name-then-rename output, and the signal handlers that remove the temporary
// file when a run is ended from outside.
#include "plyfax/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// Flushes `stream`; false, with errno set, when this or an earlier write through it failed (a
// failed write leaves the stream's error flag, though a later flush may have nothing to fail).
bool flushed(std::FILE* stream) {
    const bool failed_before = std::ferror(stream) != 0;
    if (std::fflush(stream) != 0) {
        return false;
    }
    if (failed_before) {
        errno = EIO;
        return false;
    }
    return true;
}

// The temporary files in progress, for the signal handlers: fixed buffers, since a handler may
// not allocate, and a few of them, since outputs may be written on several threads at once.
// A slot is free (0), being filled or emptied (1), or names a file to remove (2).
constexpr int pending_slots = 16;
char pending_temp[pending_slots][PATH_MAX + 1] = {};
std::atomic<int> pending_state[pending_slots] = {};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
std::once_flag handlers_installed;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_pending_and_reraise(int signal_number) {
    for (int i = 0; i < pending_slots; ++i) {
        if (pending_state[i].load() == 2) {
            ::unlink(pending_temp[i]);
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Puts `path` where the handlers find it; the slot, or -1 when all are taken.
int add_pending(const std::string& path) {
    for (int i = 0; i < pending_slots; ++i) {
        int expected = 0;
        if (pending_state[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(pending_temp[i], path.c_str(), path.size() + 1);
            pending_state[i].store(2);
            return i;
        }
    }
    return -1;
}

void drop_pending(int slot) {
    if (slot >= 0) {
        pending_state[slot].store(0);
    }
}

void install_handler_actions() {
    for (int s : cleanup_signals) {
        struct sigaction action = {};
        struct sigaction old = {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup): keep it so
        }
        action.sa_handler = remove_pending_and_reraise;
        sigemptyset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

void install_handlers() {
    std::call_once(handlers_installed, install_handler_actions);
}

// The umask can only be read by setting it, so it is read once: a split makes hundreds of
// files, and nothing here changes it.
mode_t process_umask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        kind_ = Kind::standard_output;
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = path;
    struct stat st = {};
    mode_t mode = 0;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        throw OutputError("is a directory");
    }
    if (exists && !S_ISREG(st.st_mode)) {
        kind_ = Kind::device;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw OutputError(system_message(errno));
        }
        return;
    }
    if (exists) {
        mode = st.st_mode & 07777;
        // Writing through a symbolic link replaces the file it leads to, not the link.
        std::vector<char> resolved(PATH_MAX + 1);
        if (::realpath(path.c_str(), resolved.data()) != nullptr) {
            target_ = resolved.data();
        }
    } else {
        mode = 0666 & ~process_umask();
    }
    std::string temp = directory_of(target_) + "/." + base_of(target_) + ".XXXXXX";
    if (temp.size() > PATH_MAX) {
        throw OutputError("the name is too long");
    }
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    install_handlers();
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        throw OutputError("cannot create a file in " + directory_of(target_) + ": " +
                          system_message(errno));
    }
    temp_ = name.data();
    pending_slot_ = add_pending(temp_);
    if (pending_slot_ < 0) {
        discard();
        throw OutputError("too many outputs open at once");
    }
    ::fchmod(fd_, mode);
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::discard() {
    if (stream_ != nullptr && !is_stdout()) {
        std::fclose(stream_);
    } else if (fd_ >= 0 && !released_ && !is_stdout()) {
        ::close(fd_);
    }
    stream_ = nullptr;
    fd_ = -1;
    if (!temp_.empty()) {
        drop_pending(pending_slot_);
        pending_slot_ = -1;
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

std::FILE* OutputFile::stream() {
    if (stream_ == nullptr) {
        stream_ = is_stdout() ? stdout : ::fdopen(fd_, "wb");
        if (stream_ == nullptr) {
            throw OutputError(system_message(errno));
        }
        if (!is_stdout()) {
            // The C library takes a size only together with a buffer.
            buffer_.resize(1 << 16);
            std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
        }
    }
    return stream_;
}

int OutputFile::release_fd() {
    released_ = true;
    return fd_;
}

void OutputFile::commit() {
    if (is_stdout()) {
        if (stream_ != nullptr && !flushed(stream_)) {
            throw OutputError("write error: " + system_message(errno));
        }
        return;
    }
    if (kind_ == Kind::device) {
        // Written in place; nothing to sync or rename. libtiff has closed a released one.
        bool ok = true;
        if (stream_ != nullptr) {
            ok = flushed(stream_);
            const int error = errno;
            ok = std::fclose(stream_) == 0 && ok;
            errno = ok ? 0 : error;
        } else if (!released_ && fd_ >= 0) {
            ok = ::close(fd_) == 0;
        }
        stream_ = nullptr;
        fd_ = -1;
        if (!ok) {
            throw OutputError("write error: " + system_message(errno));
        }
        return;
    }
    if (stream_ != nullptr) {
        bool ok = flushed(stream_) && ::fsync(fd_) == 0;
        int error = errno;
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        fd_ = -1;
        if (!ok) {
            throw OutputError("write error: " + system_message(error ? error : errno));
        }
    } else if (released_) {
        // The library has closed the descriptor; sync through a fresh one.
        int fd = ::open(temp_.c_str(), O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
            int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            throw OutputError("write error: " + system_message(error));
        }
        ::close(fd);
        fd_ = -1;
    } else if (fd_ >= 0) {
        bool ok = ::fsync(fd_) == 0;
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        if (!ok) {
            throw OutputError("write error: " + system_message(errno));
        }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw OutputError("cannot rename the finished output to its name: " +
                          system_message(errno));
    }
    drop_pending(pending_slot_);
    pending_slot_ = -1;
    temp_.clear();
}

}  // namespace plyfax
