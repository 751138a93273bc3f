// The temporary-name-then-rename output, and the signal handlers that remove the temporary
// file when a run is ended from outside.
#include "plyfax/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/signal_cleanup.h"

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

// Makes the names in `dir` durable: a rename is on disk only once its directory is. A file
// system that cannot sync a directory (EINVAL) keeps its names its own way.
void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw OutputError("cannot sync the directory " + dir + ": " + system_message(errno));
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (!ok) {
        throw OutputError("cannot sync the directory " + dir + ": " + system_message(error));
    }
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
    install_signal_cleanup();
    {
        const SignalSection section;
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw OutputError("cannot create a file in " + directory_of(target_) + ": " +
                              system_message(errno));
        }
        temp_ = name.data();
        pending_ = add_cleanup(temp_);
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
        ::unlink(temp_.c_str());
        const SignalSection section;
        drop_cleanup(pending_);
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
    {
        const SignalSection section;
        drop_cleanup(pending_);
        temp_.clear();
    }
    sync_directory(directory_of(target_));
}

}  // namespace plyfax

namespace plyfax {

namespace {

// A name for a temporary file beside `target`: "<dir>/.<name>.XXXXXX" with six characters
// of its own, chosen afresh by each call.
std::string temporary_name(const std::string& target) {
    static std::atomic<unsigned long> counter{0};
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const auto pid = static_cast<unsigned long>(::getpid());  // a system call each
    unsigned long n = (pid << 20) ^
                      counter.fetch_add(0x9E3779B9UL) ^
                      static_cast<unsigned long>(std::time(nullptr));
    std::string name = directory_of(target) + "/." + base_of(target) + ".";
    for (int i = 0; i < 6; ++i) {
        name += letters[n % (sizeof letters - 1)];
        n /= sizeof letters - 1;
        n ^= n << 7;
    }
    return name;
}

// Makes a new file under a temporary name beside `target` and lists it for removal, in one
// step that a signal cannot split; its descriptor, or -1 with errno set.
int create_temporary(const std::string& target, mode_t mode, std::string& temp,
                     CleanupEntry& pending) {
    const SignalSection section;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = temporary_name(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        temp.clear();
        errno = error;
        return -1;
    }
    pending = add_cleanup(temp);
    return fd;
}

// What became of writing a file's bytes.
struct Written {
    int error = 0;             // of the output, 0 when none
    bool read_failed = false;  // the source did not hold the bytes: read_error says how
    std::string read_error;
};

// Writes `head`, then bytes [from, to) of the file open as `source`, to `fd`, and closes it.
// The kernel copies the bytes itself where the two files allow it (no copy through memory of
// ours); else they go through a buffer.
Written write_and_close(int fd, bool kernel_copies, const void* head, std::size_t head_size,
                        int source, off_t from, off_t to) {
    Written w;
    if (!write_all(fd, head, head_size)) {
        w.error = errno;
    }
    std::vector<char> buffer;
    while (w.error == 0 && from < to) {
        const std::size_t want = static_cast<std::size_t>(to - from);
        if (kernel_copies) {
            loff_t in = from;
            const ssize_t got = ::copy_file_range(source, &in, fd, nullptr, want, 0);
            if (got > 0) {
                from += got;
                continue;
            }
            if (got == 0) {
                w.read_failed = true;
                w.read_error = file_changed_text;
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                w.error = errno;
                break;
            }
            kernel_copies = false;
        }
        buffer.resize(std::min<std::size_t>(want, std::size_t{1} << 16));
        const std::size_t n = std::min(want, buffer.size());
        try {
            read_exactly_at(source, buffer.data(), n, from);
        } catch (const ToolError& e) {
            w.read_failed = true;
            w.read_error = e.what();
            break;
        }
        if (!write_all(fd, buffer.data(), n)) {
            w.error = errno;
            break;
        }
        from += static_cast<off_t>(n);
    }
    if (::close(fd) != 0 && w.error == 0) {
        w.error = errno;
    }
    return w;
}

}  // namespace

OutputSet::OutputSet(const std::vector<std::string>& names, const std::vector<struct stat>* seen) {
    install_signal_cleanup();
    files_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        File& f = files_[i];
        f.path = names[i];
        f.target = names[i];
        struct stat st = {};
        struct stat link = {};
        if (seen != nullptr && i < seen->size()) {
            link = (*seen)[i];
            f.existed = link.st_mode != 0;
        } else {
            f.existed = ::lstat(f.path.c_str(), &link) == 0;
        }
        // Only a symbolic link needs a second look, at what it leads to.
        bool resolves = f.existed;
        if (f.existed && S_ISLNK(link.st_mode)) {
            resolves = ::stat(f.path.c_str(), &st) == 0;
        } else {
            st = link;
        }
        if (resolves && S_ISDIR(st.st_mode)) {
            throw OutputSetError(f.path, "is a directory");
        }
        f.device = resolves && !S_ISREG(st.st_mode);
        if (resolves && S_ISREG(st.st_mode)) {
            f.mode = st.st_mode & 07777;
            if (S_ISLNK(link.st_mode)) {
                std::vector<char> resolved(PATH_MAX + 1);
                if (::realpath(f.path.c_str(), resolved.data()) != nullptr) {
                    f.target = resolved.data();
                }
            }
        } else {
            f.mode = 0666 & ~process_umask();
        }
        if (f.target.size() + 8 > PATH_MAX) {
            throw OutputSetError(f.path, "the name is too long");
        }
        const std::string dir = directory_of(f.target);
        if (std::find(directories_.begin(), directories_.end(), dir) == directories_.end()) {
            directories_.push_back(dir);
        }
    }
}

OutputSet::~OutputSet() {
    discard();
}

void OutputSet::discard() {
    if (committed_) {
        return;
    }
    for (File& f : files_) {
        if (!f.temp.empty()) {
            ::unlink(f.temp.c_str());
        } else if (f.pending_set && !f.existed) {
            ::unlink(f.target.c_str());  // renamed into place by a commit that failed later
        }
        if (f.pending_set) {
            const SignalSection section;
            drop_cleanup(f.pending);
            f.pending_set = false;
        }
        f.temp.clear();
    }
}

int OutputSet::create(File& f) {
    const int fd = create_temporary(f.target, f.mode, f.temp, f.pending);
    if (fd < 0) {
        throw OutputSetError(f.path, "cannot create a file in " + directory_of(f.target) + ": " +
                                         system_message(errno));
    }
    f.pending_set = true;
    // The umask may have taken bits that a file being replaced had.
    if ((f.mode & ~process_umask()) != f.mode) {
        ::fchmod(fd, f.mode);
    }
    return fd;
}

void OutputSet::write(std::size_t i, const void* data, std::size_t size) {
    write(i, data, size, -1, 0, 0);
}

void OutputSet::write(std::size_t i, const void* head, std::size_t head_size, int source,
                      off_t from, off_t to) {
    File& f = files_.at(i);
    const int fd = f.device ? ::open(f.path.c_str(), O_WRONLY | O_CLOEXEC) : create(f);
    if (fd < 0) {
        throw OutputSetError(f.path, system_message(errno));
    }
    const Written w = write_and_close(fd, !f.device, head, head_size, source, from, to);
    if (w.read_failed) {
        throw ToolError(w.read_error);  // the input's
    }
    if (w.error != 0) {
        throw OutputSetError(f.path, "write error: " + system_message(w.error));
    }
}

bool OutputSet::adopt(std::size_t i, OutputDraft& draft) {
    File& f = files_.at(i);
    if (f.device || !f.temp.empty() || !draft.written() ||
        draft.directory_ != directory_of(f.target)) {
        return false;
    }
    // A file being replaced keeps its mode.
    if (f.mode != draft.mode_ && ::chmod(draft.temp_.c_str(), f.mode) != 0) {
        return false;
    }
    f.temp = std::move(draft.temp_);
    f.pending = draft.pending_;
    f.pending_set = true;
    draft.temp_.clear();
    return true;
}

void OutputSet::commit() {
    // One sync of each file system for all the files: their data is on disk before any
    // name leads to it.
    for (const std::string& dir : directories_) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            throw OutputSetError(dir, "cannot sync the files written: " + system_message(error));
        }
        ::close(fd);
    }
    for (File& f : files_) {
        if (f.device) {
            continue;
        }
        if (f.temp.empty()) {
            throw OutputSetError(f.path, "internal error: not written");
        }
        // Until the set is whole, a signal removes a new file again.
        const SignalSection section;
        if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
            throw OutputSetError(f.path, "cannot rename the finished output to its name: " +
                                             system_message(errno));
        }
        drop_cleanup(f.pending);
        f.pending_set = false;
        f.temp.clear();
        if (!f.existed) {
            f.pending = add_cleanup(f.target);
            f.pending_set = true;
        }
    }
    try {
        for (const std::string& dir : directories_) {
            sync_directory(dir);
        }
    } catch (const OutputError& e) {
        throw OutputSetError(directories_.front(), e.what());
    }
    committed_ = true;
    const SignalSection section;
    for (File& f : files_) {
        if (f.pending_set) {
            drop_cleanup(f.pending);
            f.pending_set = false;
        }
    }
}

OutputDraft::~OutputDraft() {
    discard();
}

void OutputDraft::discard() {
    if (temp_.empty()) {
        return;
    }
    ::unlink(temp_.c_str());
    const SignalSection section;
    drop_cleanup(pending_);
    temp_.clear();
}

bool OutputDraft::write(const std::string& name, const void* head, std::size_t head_size,
                        int source, off_t from, off_t to) {
    discard();
    install_signal_cleanup();
    if (name.size() + 8 > PATH_MAX) {
        return false;
    }
    directory_ = directory_of(name);
    mode_ = 0666 & ~process_umask();
    const int fd = create_temporary(name, mode_, temp_, pending_);
    if (fd < 0) {
        return false;
    }
    const Written w = write_and_close(fd, true, head, head_size, source, from, to);
    if (w.error != 0 || w.read_failed) {
        discard();
        return false;
    }
    return true;
}

}  // namespace plyfax
