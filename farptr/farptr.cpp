// Chunked block transfers on file descriptors, and the copy buffer.
#include "farptr/farptr.h"

#include <cstdlib>

#include "dos/handle_io.h"

namespace farptr {

alignas(4096) std::uint8_t CopyBuffer[copy_buffer_size] = {};

}  // namespace farptr

using farptr::chunk_size;
using farptr::FarAddress;

std::int32_t farptr_read_chunk(int handle, FarAddress address, std::uint16_t count) {
    return static_cast<std::int32_t>(dos::handle_read(handle, address, count));
}

std::int32_t farptr_write_chunk(int handle, FarAddress address, std::uint16_t count) {
    if (count == 0) {
        return 0;
    }
    return static_cast<std::int32_t>(dos::handle_write(handle, address, count));
}

// Moves the data chunk by chunk: a count of 70000 becomes reads of 65520 and 4480 bytes. A failure
// in a later chunk returns -1 and drops the running total, although the earlier chunks are already
// in memory.
std::int32_t farptr_read(int handle, FarAddress address, std::int32_t count) {
    std::int32_t total = 0;
    while (count > 0) {
        // The cast loses nothing, since chunk_size still fits in 16 bits.
        auto want = static_cast<std::uint16_t>(count >= chunk_size ? chunk_size : count);
        std::int32_t n = farptr_read_chunk(handle, address, want);
        if (n < 0) {
            return -1;
        }
        total += n;
        if (n < want) {
            break;  // the data has ended
        }
        address += want;
        count -= want;
    }
    return total;
}

std::int32_t farptr_write(int handle, FarAddress address, std::int32_t count) {
    if (count <= 0) {
        return 0;  // nothing moves, so there is nothing for a signal to cut
    }
    const std::int32_t total = count;
    // Declared outside the loop, so one hold spans all the chunks and ends on either return.
    dos::SignalBlock hold;
    while (count > 0) {
        auto want = static_cast<std::uint16_t>(count >= chunk_size ? chunk_size : count);
        // A short write counts as a failure too; chunks written before it stay in the file.
        if (farptr_write_chunk(handle, address, want) != want) {
            return -1;
        }
        address += want;
        count -= want;
    }
    return total;
}

std::int64_t farptr_paragraphs(std::int32_t count) {
    // Widened before the addition, because a count near the 32-bit maximum would overflow when 15
    // is added. 17 bytes give 32 >> 4 = 2 paragraphs.
    return (static_cast<std::int64_t>(count) + 15) >> 4;
}

FarAddress farptr_alloc(std::int32_t count) {
    if (count <= 0) {
        return nullptr;
    }
    return static_cast<FarAddress>(
        std::malloc(static_cast<std::size_t>(farptr_paragraphs(count)) * 16));
}

void farptr_free(FarAddress address) {
    std::free(address);
}
