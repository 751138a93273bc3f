// A stand-in for the descriptor layer that records every call, so that tests can see how
// block transfers are split into handle calls.
#include "tests/support/fake_handle_io.h"

#include <cerrno>
#include <cstring>

namespace testing_support {

FakeHandles& fake_handles() {
    static FakeHandles handles;
    return handles;
}

}  // namespace testing_support

namespace dos {

long handle_read(int, void* buffer, std::size_t count) {
    auto& f = testing_support::fake_handles();
    f.reads.push_back({static_cast<std::uint8_t*>(buffer), count, f.blocks > 0});
    if (f.fail_read_at == static_cast<int>(f.reads.size())) {
        errno = EIO;
        return -1;
    }
    std::size_t n = count < f.available ? count : f.available;
    std::memset(buffer, 0x5A, n);
    f.available -= n;
    return static_cast<long>(n);
}

long handle_write(int, const void* buffer, std::size_t count) {
    auto& f = testing_support::fake_handles();
    f.writes.push_back({static_cast<const std::uint8_t*>(buffer), count, f.blocks > 0});
    if (f.fail_write_at == static_cast<int>(f.writes.size())) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<long>(count);
}

SignalBlock::SignalBlock() {
    ++testing_support::fake_handles().blocks;
}
SignalBlock::~SignalBlock() {
    --testing_support::fake_handles().blocks;
}

}  // namespace dos
