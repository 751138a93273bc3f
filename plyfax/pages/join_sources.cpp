// The checks of a join's files before the first write, and the copy of their page data.
#include "plyfax/pages/join_sources.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

// A piece of a copy: large enough that 10,000 small sources take one call each, small enough
// that a signal or a progress line is never long in coming.
constexpr long long copy_piece = 4 << 20;

// The walk of all pages, on a stream of its own over the same file.
bool last_page_unfinished(int fd) {
    std::vector<char> buffer(1 << 16);
    std::FILE* stream = stream_from_start(fd, &buffer);
    try {
        const bool unfinished = scan_fax(stream, nullptr).unfinished();
        std::fclose(stream);
        return unfinished;
    } catch (...) {
        std::fclose(stream);
        throw;
    }
}

// Copies through a buffer, where the kernel cannot copy between the two files.
bool copy_through_buffer(int in, long long from, long long to, int out, const GoOn& go_on) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min(copy_piece, to - from)));
    while (from < to) {
        const auto want = static_cast<std::size_t>(std::min<long long>(copy_piece, to - from));
        read_exactly_at(in, buffer.data(), want, from);
        write_out(out, buffer.data(), want);
        from += static_cast<long long>(want);
        if (!go_on(static_cast<long long>(want))) {
            return from >= to;
        }
    }
    return true;
}

}  // namespace

JoinFacts examine_for_join(int fd, long long size, std::vector<std::uint8_t>* whole) {
    JoinFacts facts;
    // A small file, as most faxes are, is read whole in one call; of a larger one its header
    // and its last bytes.
    constexpr long long small_file = join_small_file;
    constexpr auto rtc_size = static_cast<long long>(sizeof t4_rtc_bytes);
    std::uint8_t start[small_file];
    const long long first = std::min(size, size <= small_file ? small_file : fax_header_size);
    read_exactly_at(fd, start, static_cast<std::size_t>(first), 0);
    if (whole != nullptr && size <= small_file) {
        whole->assign(start, start + first);
    }
    // The same header rule as the joining tool's: a short file is not fax data.
    parse_fax_header(facts.info, start, static_cast<std::size_t>(first));
    if (!facts.info.is_fax || size == fax_header_size) {
        return facts;  // not fax data, or no page at all
    }
    if (size - fax_header_size >= rtc_size) {
        std::uint8_t tail_bytes[sizeof t4_rtc_bytes];
        const std::uint8_t* tail = start + (size - rtc_size);
        if (size > small_file) {
            read_exactly_at(fd, tail_bytes, sizeof tail_bytes, size - rtc_size);
            tail = tail_bytes;
        }
        if (std::memcmp(tail, t4_rtc_bytes, sizeof tail_bytes) == 0) {
            return facts;  // as every page this system codes ends
        }
    }
    facts.unfinished = last_page_unfinished(fd);
    return facts;
}

void write_out(int out, const void* data, std::size_t size) {
    if (!write_all(out, data, size)) {
        throw OutputError("write error: " + system_message(errno));
    }
}

bool copy_range(int in, long long from, long long to, int out, const GoOn& go_on) {
    while (from < to) {
        loff_t in_offset = from;
        const auto want = static_cast<std::size_t>(std::min<long long>(copy_piece, to - from));
        const ssize_t n = ::copy_file_range(in, &in_offset, out, nullptr, want, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Two file systems the kernel cannot copy between, a pipe or a device, an old
            // kernel: read and write instead. Which of the two failed is told by the copy.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF || errno == ETXTBSY || errno == EPERM) {
                return copy_through_buffer(in, from, to, out, go_on);
            }
            const int error = errno;
            // Whether the fault was the output's (a full disk, a size limit) or the input's.
            if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == EROFS) {
                throw OutputError("write error: " + system_message(error));
            }
            throw ToolError("read or write error: " + system_message(error));
        }
        if (n == 0) {
            throw ToolError("the file is shorter than when it was looked at");
        }
        from += n;
        if (!go_on(n)) {
            return from >= to;
        }
    }
    return true;
}

}  // namespace plyfax
