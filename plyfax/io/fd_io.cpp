/*
 * Wraps the raw read and write calls so that an interrupting signal or a short transfer is carried
 * on from where it stopped. The writers return false and leave the reason in errno for the caller;
 * read_at, read_exactly_at and stream_from_start throw ToolError instead. Reads by offset leave
 * the descriptor's position alone.
 */
#include "plyfax/io/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "plyfax/io/failure.h"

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

// Uses up the caller's array: entries are changed in place as bytes go out, so it must be filled
// anew for another write.
bool write_all(int fd, iovec* parts, int count) {
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        const ssize_t put = ::writev(fd, parts, count);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A short write leaves the rest of the parts, from inside one of them.
        auto left = static_cast<std::size_t>(put);
        // With parts of 10 and 20 bytes and 14 written, the first is passed, and the second then
        // starts 4 bytes in with 16 left.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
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

std::size_t read_at(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread_all_signals(fd, p + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            throw ToolError("read error: " + system_message(errno));
        }
        // End of file: the count returned falls short of `size`, which read_exactly_at turns into
        // an error.
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void read_exactly_at(int fd, void* buffer, std::size_t size, off_t offset) {
    if (read_at(fd, buffer, size, offset) != size) {
        throw ToolError(file_changed_text);
    }
}

std::FILE* stream_from_start(int fd, std::vector<char>* buffer) {
    // Closing the stream closes only this copy, but both share one file position, so reading the
    // stream moves `fd` too.
    const int copy = ::dup(fd);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (stream == nullptr) {
        // Saved first, as close() may change errno.
        const int error = errno;
        if (copy >= 0) {
            ::close(copy);
        }
        throw ToolError(system_message(error));
    }
    // The stream keeps using this memory, so the vector must outlive it and not be resized.
    if (buffer != nullptr) {
        std::setvbuf(stream, buffer->data(), _IOFBF, buffer->size());
    }
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        const int error = errno;
        std::fclose(stream);
        throw ToolError("read error: " + system_message(error));
    }
    return stream;
}

}  // namespace plyfax
