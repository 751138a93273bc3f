#include "plyfax/io/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plyfax {

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, p, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

ssize_t pread_all_signals(int fd, void* buffer, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

}  // namespace plyfax
