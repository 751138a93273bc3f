// Opening inputs: in place, through a counting stream over a pipe, or spooled to an unnamed
// temporary file; and the same-file check of an output against the inputs.
#include "plyfax/io/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

namespace plyfax {

namespace {

// A pipe read directly: the stream's offset is the count of bytes taken, which glibc asks for
// through a seek of 0 from the current position (ftell). Any other seek is refused.
struct PipeCookie {
    int fd;
    bool close_fd;
    off64_t taken = 0;
};

ssize_t pipe_read(void* cookie, char* buffer, std::size_t size) {
    auto* c = static_cast<PipeCookie*>(cookie);
    for (;;) {
        const ssize_t got = ::read(c->fd, buffer, size);
        if (got >= 0) {
            c->taken += got;
            return got;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int pipe_seek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<PipeCookie*>(cookie);
    if (whence == SEEK_CUR && *offset == 0) {
        *offset = c->taken;
        return 0;
    }
    errno = ESPIPE;
    return -1;
}

int pipe_close(void* cookie) {
    auto* c = static_cast<PipeCookie*>(cookie);
    const int result = c->close_fd ? ::close(c->fd) : 0;
    delete c;
    return result;
}

std::string temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// A file in `dir` that no name leads to; -1 with errno when none can be made.
int unnamed_temp_file(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // Not every file system has O_TMPFILE: a name, removed as soon as the file is open.
    std::string pattern = dir + "/plyfax-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(name.data());
    }
    return fd;
}

// The first `size` bytes of the pipe `fd`, or fewer when it ends first.
std::size_t read_head(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError("read error: " + system_message(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Whether the bytes start as a TIFF file does: byte order, then 42 (or 43 for BigTIFF).
bool tiff_signature(const std::uint8_t* b, std::size_t n) {
    return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)));
}

// The free space of the file system of `fd`, in bytes; -1 when it cannot be told.
long long free_bytes(int fd) {
    struct statvfs vfs = {};
    if (::fstatvfs(fd, &vfs) != 0) {
        return -1;
    }
    return static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
}

}  // namespace

Input::Input(const std::string& name, InputAccess access, InputKind kind) {
    int fd = STDIN_FILENO;
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw ToolError(system_message(errno));
        }
        fd_ = fd;
    }
    try {
        struct stat st = {};
        if (::fstat(fd, &st) != 0) {
            throw ToolError(system_message(errno));
        }
        // A regular file read from its first byte can be read in place; so can a directory,
        // whose read error then tells what it is.
        device_ = st.st_dev;
        inode_ = st.st_ino;
        named_regular_ = S_ISREG(st.st_mode);
        const bool at_start = ::lseek(fd, 0, SEEK_CUR) == 0;
        if ((S_ISREG(st.st_mode) && at_start) || S_ISDIR(st.st_mode)) {
            open_in_place(fd);
            if (kind == InputKind::fax) {
                read_header_in_place(fd);
            }
        } else if (access == InputAccess::rewind) {
            open_spooled(fd, kind);
        } else {
            open_counted(fd);
        }
        note_reader();
        // Reads of 64 KiB instead of the default 4 KiB: a sixteenth of the system calls. (The C
        // library takes a size only together with a buffer.)
        if (own_stream_) {
            buffer_.resize(1 << 16);
            std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
        }
    } catch (...) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw;
    }
}

Input::~Input() {
    if (own_stream_) {
        std::fclose(stream_);
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Input::open_in_place(int fd) {
    if (fd == STDIN_FILENO) {
        stream_ = stdin;
        return;
    }
    stream_ = ::fdopen(fd, "rb");
    if (stream_ == nullptr) {
        throw ToolError(system_message(errno));
    }
    own_stream_ = true;  // the stream closes fd_
}

void Input::open_counted(int fd) {
    auto* cookie = new PipeCookie{fd, fd != STDIN_FILENO};
    stream_ = ::fopencookie(cookie, "rb", {pipe_read, nullptr, pipe_seek, pipe_close});
    if (stream_ == nullptr) {
        const int error = errno;
        delete cookie;
        throw ToolError(system_message(error));
    }
    own_stream_ = true;
}

void Input::read_header_in_place(int fd) {
    std::uint8_t bytes[fax_header_size];
    const ssize_t got = pread_all_signals(fd, bytes, sizeof bytes, 0);
    header_bytes_ = got > 0 ? got : 0;
    parse_fax_header(header_, bytes, static_cast<std::size_t>(header_bytes_));
}

void Input::note_reader() {
    read_fd_ = ::fileno(stream_);
    struct stat st = {};
    regular_ = read_fd_ >= 0 && ::fstat(read_fd_, &st) == 0 && S_ISREG(st.st_mode);
    size_ = regular_ ? st.st_size : -1;
}

void Input::open_spooled(int fd, InputKind kind) {
    // What the input is, from its first bytes, before anything is kept.
    std::vector<char> buffer(1 << 16);
    const std::size_t head =
        read_head(fd, reinterpret_cast<std::uint8_t*>(buffer.data()), fax_header_size);
    // Input that is not of the kind wanted is kept only as far as its first bytes, which
    // the command then refuses as it refuses a file that holds them.
    bool wanted = true;
    if (kind == InputKind::fax) {
        header_bytes_ = static_cast<long>(head);
        parse_fax_header(header_, reinterpret_cast<const std::uint8_t*>(buffer.data()), head);
        wanted = header_.is_fax != 0;
    }
    if (kind == InputKind::tiff) {
        wanted = tiff_signature(reinterpret_cast<const std::uint8_t*>(buffer.data()), head);
    }
    const std::string dir = temp_directory();
    const int temp = unnamed_temp_file(dir);
    if (temp < 0) {
        throw ToolError("cannot make a temporary file in " + dir + " (TMPDIR): " +
                        system_message(errno));
    }
    long long kept = 0;
    auto keep = [&](std::size_t n) {
        if (!write_all(temp, buffer.data(), n)) {
            const int error = errno;
            const long long free = free_bytes(temp);
            ::close(temp);
            throw ToolError("cannot keep the input in a temporary file in " + dir +
                            " (TMPDIR): " + system_message(error) + " after " +
                            std::to_string(kept) + " bytes; it needs more than " +
                            std::to_string(kept + static_cast<long long>(n)) + " bytes free" +
                            (free >= 0 ? " (" + std::to_string(free) + " are)" : "") +
                            "; TMPDIR can name a place with more room");
        }
        kept += static_cast<long long>(n);
    };
    keep(head);
    while (wanted && head == fax_header_size) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(temp);
            throw ToolError("read error: " + system_message(error));
        }
        keep(static_cast<std::size_t>(got));
    }
    if (::lseek(temp, 0, SEEK_SET) != 0 || (stream_ = ::fdopen(temp, "rb")) == nullptr) {
        const int error = errno;
        ::close(temp);
        throw ToolError(system_message(error));
    }
    own_stream_ = true;
    if (fd_ >= 0) {
        ::close(fd_);  // everything is in the copy
        fd_ = -1;
    }
}

void Input::rewind() {
    if (std::fseek(stream_, 0, SEEK_SET) != 0) {
        throw ToolError("cannot read the input a second time: " + system_message(errno));
    }
    std::clearerr(stream_);
}

void refuse_outputs_that_are_inputs(const std::vector<std::string>& outputs,
                                    const std::vector<std::string>& inputs) {
    std::vector<struct stat> in(inputs.size());
    std::vector<char> known(inputs.size(), 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& name = inputs[i];
        known[i] =
            (name == "-" ? ::fstat(STDIN_FILENO, &in[i]) : ::stat(name.c_str(), &in[i])) == 0;
    }
    for (const std::string& output : outputs) {
        struct stat out = {};
        const int got = output == "-" ? ::fstat(STDOUT_FILENO, &out) : ::stat(output.c_str(), &out);
        if (got != 0 || !S_ISREG(out.st_mode)) {
            continue;  // a new file, or a device or pipe: writing it replaces nothing read
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (known[i] != 0 && in[i].st_dev == out.st_dev && in[i].st_ino == out.st_ino) {
                throw OutputError(output_name(output), "the output is the same file as the input " +
                                                           input_name(inputs[i]) +
                                                           "; nothing was written");
            }
        }
    }
}

}  // namespace plyfax
