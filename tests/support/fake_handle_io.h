// Recording fake of dos/handle_io for transfer tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/handle_io.h"

namespace testing_support {

struct FakeCall {
    const std::uint8_t* address;
    std::size_t count;
    bool signals_held;  // a SignalBlock was alive during the call
};

struct FakeHandles {
    std::vector<FakeCall> reads;
    std::vector<FakeCall> writes;
    std::size_t available = 0;  // bytes the fake file still holds
    int fail_read_at = 0;       // 1-based call that fails; 0 = none
    int fail_write_at = 0;
    int blocks = 0;  // SignalBlock objects alive

    void reset(std::size_t bytes) {
        *this = FakeHandles{};
        available = bytes;
    }
};

FakeHandles& fake_handles();

}  // namespace testing_support
