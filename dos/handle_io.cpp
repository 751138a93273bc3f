// Descriptor reads and writes with EINTR retried and short transfers continued.
#include "dos/handle_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dos {

namespace {

// One flag per descriptor number, grown on demand.
std::vector<bool>& regular_files() {
    static auto* marks = new std::vector<bool>();  // never destroyed: usable until the end
    return *marks;
}

bool is_regular_file(int fd) {
    const auto& marks = regular_files();
    return fd >= 0 && static_cast<std::size_t>(fd) < marks.size() && marks[fd];
}

}  // namespace

void mark_regular_file(int fd, bool regular) {
    if (fd < 0) {
        return;
    }
    auto& marks = regular_files();
    if (static_cast<std::size_t>(fd) >= marks.size()) {
        if (!regular) {
            return;
        }
        marks.resize(static_cast<std::size_t>(fd) + 1);
    }
    marks[fd] = regular;
}

long handle_read(int fd, void* buffer, std::size_t count) {
    return handle_read_split(fd, buffer, count, nullptr, 0);
}

long handle_read_split(int fd, void* first, std::size_t first_count, void* second,
                       std::size_t second_count) {
    const std::size_t count = first_count + second_count;
    std::size_t done = 0;
    while (done < count) {
        // What is still missing, as one or two pieces.
        struct iovec pieces[2];
        int used = 0;
        if (done < first_count) {
            pieces[used++] = {static_cast<char*>(first) + done, first_count - done};
        }
        if (second_count > 0) {
            const std::size_t into = done > first_count ? done - first_count : 0;
            pieces[used++] = {static_cast<char*>(second) + into, second_count - into};
        }
        // A pipe may keep a read waiting: a signal held meanwhile must end the wait.
        if (!is_regular_file(fd) && !wait_for_data(fd)) {
            errno = EINTR;
            return -1;
        }
        ssize_t n = used == 1 ? ::read(fd, pieces[0].iov_base, pieces[0].iov_len)
                              : ::readv(fd, pieces, used);
        if (n < 0) {
            if (errno == EINTR && !signal_held()) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (done < count && is_regular_file(fd)) {
            break;  // the end of the file: asking again would only find it
        }
    }
    return static_cast<long>(done);
}

long handle_write(int fd, const void* buffer, std::size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            // No error and no progress: treat like a full device rather than spin.
            errno = ENOSPC;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
}

}  // namespace dos
