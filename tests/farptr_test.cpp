// How block transfers are split into handle calls of at most 65520 bytes, where each chunk
// lands, and how failures come back.
#include "farptr/farptr.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_handle_io.h"

namespace {

using testing_support::fake_handles;

// Reduces the recorded calls to their sizes, so that one comparison checks their number, order and
// lengths.
std::vector<std::size_t> counts(const std::vector<testing_support::FakeCall>& calls) {
    std::vector<std::size_t> out;
    for (const auto& c : calls) {
        out.push_back(c.count);
    }
    return out;
}

TEST(FarptrRead, SplitsIntoChunksAndStopsAtShortOne) {
    struct Case {
        const char* name;
        std::int32_t count;
        // What the fake handle can still deliver; a value below count makes a read come up short.
        std::size_t available;
        std::int32_t total;
        std::vector<std::size_t> calls;
    };
    // With 65530 wanted and 60000 available, the first call asks for 65520 and gets 60000. That
    // short result ends the read, so the call for the last 10 bytes is never made.
    const Case cases[] = {
        {"block with less left", 16384, 10000, 10000, {16384}},
        {"block with nothing left", 16384, 0, 0, {16384}},
        {"zero count", 0, 100, 0, {}},
        {"negative count", -5, 100, 0, {}},
        {"one byte under a chunk", 65519, 70000, 65519, {65519}},
        {"exactly one chunk", 65520, 70000, 65520, {65520}},
        {"a chunk and a bit, full", 65530, 70000, 65530, {65520, 10}},
        {"a chunk and a bit, first short", 65530, 60000, 60000, {65520}},
        {"two chunks and one", 2 * 65520 + 1, 200000, 2 * 65520 + 1, {65520, 65520, 1}},
    };
    // Three full chunks, 196560 bytes, hold the largest count in the table, 131041.
    std::vector<std::uint8_t> memory(3 * 65520);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_handles().reset(c.available);
        EXPECT_EQ(farptr_read(3, memory.data(), c.count), c.total);
        EXPECT_EQ(counts(fake_handles().reads), c.calls);
        for (std::size_t i = 0; i < fake_handles().reads.size(); ++i) {
            // Every chunk before the last is full, so chunk i starts exactly i * 65520 bytes in,
            // even when the last one is short.
            EXPECT_EQ(fake_handles().reads[i].address, memory.data() + i * 65520);
            EXPECT_FALSE(fake_handles().reads[i].signals_held);
        }
        EXPECT_EQ(fake_handles().blocks, 0);
    }
}

TEST(FarptrWrite, SplitsIntoChunks) {
    struct Case {
        std::int32_t count;
        std::vector<std::size_t> calls;
    };
    const Case cases[] = {
        {0, {}},
        {-1, {}},
        {1, {1}},
        {16384, {16384}},
        {65519, {65519}},
        {65520, {65520}},
        {2 * 65520 + 1, {65520, 65520, 1}},
    };
    std::vector<std::uint8_t> memory(3 * 65520);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // The 0 available does not limit writes: each positive count is still expected to go out
        // in full.
        fake_handles().reset(0);
        // A negative count gives 0 and makes no call, which keeps it distinct from the -1 of a
        // failed chunk.
        EXPECT_EQ(farptr_write(4, memory.data(), c.count), c.count > 0 ? c.count : 0);
        EXPECT_EQ(counts(fake_handles().writes), c.calls);
        for (std::size_t i = 0; i < fake_handles().writes.size(); ++i) {
            EXPECT_EQ(fake_handles().writes[i].address, memory.data() + i * 65520);
            // Signals must be held during every write call, while the read test expects the
            // opposite.
            EXPECT_TRUE(fake_handles().writes[i].signals_held);
        }
    }
}

TEST(FarptrFaults, FailedChunkIsReportedAndEndsTheTransfer) {
    std::vector<std::uint8_t> memory(3 * 65520);
    // More than the 196560 bytes asked for, so no short read can end the transfer before the
    // failure set below.
    fake_handles().reset(300000);
    fake_handles().fail_read_at = 2;
    // The first chunk succeeds, yet the result is -1 and not 65520: a failure hides the partial
    // count. The failed call is recorded as well, which makes two.
    EXPECT_EQ(farptr_read(3, memory.data(), 3 * 65520), -1);
    EXPECT_EQ(fake_handles().reads.size(), 2u);

    fake_handles().reset(0);
    fake_handles().fail_write_at = 1;
    EXPECT_EQ(farptr_write(4, memory.data(), 2 * 65520), -1);
    EXPECT_EQ(fake_handles().writes.size(), 1u);  // nothing written past a failed chunk
    EXPECT_EQ(fake_handles().blocks, 0);
}

// A paragraph is 16 bytes and sizes round up: 16 fits in one, 17 needs two.
TEST(FarptrAlloc, WholeParagraphs) {
    EXPECT_EQ(farptr_paragraphs(1), 1);
    EXPECT_EQ(farptr_paragraphs(16), 1);
    EXPECT_EQ(farptr_paragraphs(17), 2);
    // 0x7FFFFFF0 / 16 is 0x7FFFFFF, far more than 16 bits can hold.
    EXPECT_EQ(farptr_paragraphs(0x7FFFFFF0), 0x7FFFFFF);  // no 16-bit wrap
    EXPECT_EQ(farptr_alloc(0), nullptr);
    farptr::FarAddress p = farptr_alloc(17);
    // Ends the test on a null pointer, before the store below would go through it.
    ASSERT_NE(p, nullptr);
    p[31] = 1;  // two paragraphs are really there
    farptr_free(p);
}

}  // namespace
