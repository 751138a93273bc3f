// The input buffer and bit cursor: set-up, loads with the kept bytes and the end marker, moves,
// and the position report, checked against the file's bits across many loads.
#include "faxdata/t4_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "faxdata/t4.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;
using t4_testing::position;

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes data(n);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng());
    }
    return data;
}

const std::uint8_t end_marker[4] = {0x00, 0x80, 0x00, 0x80};

TEST(T4Input, NoDataAfterThePosition) {
    t4_testing::DataStream stream(Bytes(16, 0x53));
    std::fseek(stream.get(), 16, SEEK_SET);
    t4_testing::begin(stream);
    const T4Input& in = t4_input_state();
    EXPECT_EQ(in.data_end, nullptr);
    EXPECT_EQ(in.refill_point, in.buffer);
    t4_load_input();
    EXPECT_TRUE(in.at_end_of_file);
    EXPECT_EQ(in.data_end, in.buffer);
    EXPECT_EQ(in.refill_point, in.buffer);
    EXPECT_EQ(0, std::memcmp(in.data_end, end_marker, 4));
    EXPECT_EQ(position().offset, 16);
    Line line;
    EXPECT_EQ(t4_decode_line(line.data()), -1);
}

TEST(T4Input, ExactlyOneBlockOfData) {
    const Bytes data = random_bytes(8192, 1);
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    const T4Input& in = t4_input_state();
    t4_load_input();
    EXPECT_FALSE(in.at_end_of_file);
    EXPECT_EQ(in.refill_point - in.buffer, 6656);
    EXPECT_EQ(in.data_end - in.buffer, 8192);
    EXPECT_EQ(0, std::memcmp(in.data_end, end_marker, 4));

    t4_move_bits(8 * 8000 + 3);
    t4_load_input();  // reads nothing: the end of the file
    EXPECT_TRUE(in.at_end_of_file);
    EXPECT_EQ(in.cursor - in.buffer, 16);
    EXPECT_EQ(in.data_end - in.buffer, 16 + 192);
    EXPECT_EQ(0, std::memcmp(in.buffer, data.data() + 8000 - 16, 16 + 192));
    EXPECT_EQ(0, std::memcmp(in.data_end, end_marker, 4));
    EXPECT_EQ(position().offset, 8000);
    EXPECT_EQ(position().bit, 3);
}

TEST(T4Input, MovesAndPosition) {
    struct Case {
        int start_bit;  // moved to first, from offset 16 + 4, bit 0
        int move;
        int offset, bit;
    };
    const Case cases[] = {
        {0, 12, 21, 4}, {3, -11, 19, 0}, {6, 20, 23, 2}, {0, -8, 19, 0}, {7, 1, 21, 0},
    };
    Bytes file(16, 0);
    const Bytes data = random_bytes(100, 2);
    file.insert(file.end(), data.begin(), data.end());
    t4_testing::DataStream stream(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start_bit) + " " + std::to_string(c.move));
        std::fseek(stream.get(), 16, SEEK_SET);
        t4_testing::begin(stream);
        t4_load_input();
        EXPECT_EQ(position().offset, 16);
        EXPECT_EQ(position().bit, 0);
        t4_move_bits(32 + c.start_bit);
        t4_move_bits(c.move);
        EXPECT_EQ(position().offset, c.offset);
        EXPECT_EQ(position().bit, c.bit);
        const int expected = (file[c.offset] | file[c.offset + 1] << 8) >> c.bit;
        EXPECT_EQ(t4_peek(), expected & 0xFF);
    }
}

// A load while the cursor stands past data_end (after -5): the cursor stays as far into the
// new data as it stood past the old data_end.
TEST(T4Input, LoadWithTheCursorPastTheData) {
    const Bytes data = random_bytes(20000, 3);
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    t4_load_input();
    t4_move_bits(8 * 8192 + 8 * 2 + 5);
    EXPECT_EQ(position().offset, 8194);
    t4_load_input();
    const T4Input& in = t4_input_state();
    EXPECT_EQ(in.cursor - in.buffer, 16);
    EXPECT_EQ(position().offset, 8194);
    EXPECT_EQ(position().bit, 5);
    EXPECT_EQ(0, std::memcmp(in.buffer, data.data() + 8178, 14));  // kept up to data_end
    EXPECT_EQ(0, std::memcmp(in.buffer + 14, data.data() + 8192, 8192 - 14));
    EXPECT_EQ(t4_peek(), ((data[8194] | data[8195] << 8) >> 5) & 0xFF);
}

// Walking through a file by random moves, loading whenever the cursor has passed the refill
// point: the bits under the cursor and the reported position always agree with the file.
TEST(T4Input, PositionAndBitsAgreeAcrossLoads) {
    const Bytes data = random_bytes(100000, 4);
    t4_testing::DataStream stream(data);
    t4_testing::begin(stream);
    const T4Input& in = t4_input_state();
    std::mt19937 rng(5);
    long at = 0;  // bit offset
    int loads = 0;
    while (at / 8 + 2 < static_cast<long>(data.size())) {
        if (in.cursor >= in.refill_point) {
            t4_load_input();
            ++loads;
        }
        const T4Position p = position();
        ASSERT_EQ(p.offset, at / 8);
        ASSERT_EQ(p.bit, at % 8);
        ASSERT_EQ(t4_peek(), ((data[at / 8] | data[at / 8 + 1] << 8) >> (at % 8)) & 0xFF);
        const int move = static_cast<int>(rng() % 300) - 16;
        if (at + move < 0) {
            continue;
        }
        t4_move_bits(move);
        at += move;
    }
    EXPECT_GT(loads, 10);
}

TEST(T4Input, LaterSetUpReusesTheBuffer) {
    const Bytes page = t4_testing::encode_page({Line{}});
    t4_testing::DataStream first(page);
    t4_testing::begin(first);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    const std::uint8_t* buffer = t4_input_state().buffer;
    t4_testing::DataStream second(page);
    t4_testing::begin(second);
    EXPECT_EQ(t4_input_state().buffer, buffer);
    EXPECT_FALSE(t4_input_state().at_end_of_file);
    EXPECT_EQ(t4_decode_line(line.data()), 0);
    EXPECT_EQ(t4_decode_line(line.data()), 1728);
}

// A set-up loads nothing, so the buffer still holds the last stream's bytes until the first
// decode loads; here a white line, which must not be taken for the new stream's data.
TEST(T4Input, NewSetUpDecodesNoneOfTheOldBytes) {
    const Bytes white_lines =
        t4_testing::stream_bytes("010011011 00110101 000 000000000001 010011011 00110101 000");
    t4_testing::DataStream first(white_lines);
    t4_testing::begin(first);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 1728);
    t4_testing::DataStream empty(Bytes{});
    t4_testing::begin(empty);
    EXPECT_EQ(t4_decode_line(line.data()), -1);
}

// The functions of t4.h work on an input of the calling thread: another thread's set-up and
// decoding, here between two lines, leave this thread's cursor where it was.
TEST(T4Input, EachThreadDecodesItsOwnInput) {
    Line black{};
    t4_testing::fill_black(black, 100, 200);
    t4_testing::DataStream white_page(t4_testing::encode_page({Line{}, Line{}}));
    t4_testing::begin(white_page);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    ASSERT_EQ(t4_decode_line(line.data()), 1728);
    std::thread other([&] {
        t4_testing::DataStream black_page(t4_testing::encode_page({black}));
        t4_testing::begin(black_page);
        Line l;
        EXPECT_EQ(t4_decode_line(l.data()), 0);
        EXPECT_EQ(t4_decode_line(l.data()), 1728);
        EXPECT_EQ(t4_testing::runs_of(l), (std::vector<int>{100, 100, 1528}));
    });
    other.join();
    EXPECT_EQ(t4_decode_line(line.data()), 1728);
    EXPECT_EQ(t4_testing::runs_of(line), std::vector<int>{1728});
    EXPECT_EQ(t4_decode_line(line.data()), 0);  // the RTC
}

// A stream without a position (a pipe): every byte is decoded, the last short block too,
// and offsets count from the set-up.
TEST(T4Input, PipeIsReadToItsEnd) {
    const auto lines = t4_testing::text_page(1000, 6);
    const Bytes page = t4_testing::encode_page(lines);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < page.size()) {
            const ssize_t n = write(fds[1], page.data() + done, page.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    std::FILE* in = fdopen(fds[0], "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(t4_begin_input(in), 0);
    Line line;
    ASSERT_EQ(t4_decode_line(line.data()), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(t4_decode_line(line.data()), t4_line_width) << "line " << i;
        ASSERT_EQ(0, std::memcmp(line.data(), lines[i].data(), t4_line_bytes)) << "line " << i;
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t4_decode_line(line.data()), 0);
    }
    EXPECT_EQ(position().offset, static_cast<std::int32_t>(page.size()));
    EXPECT_EQ(t4_decode_line(line.data()), -1);
    writer.join();
    std::fclose(in);
}

}  // namespace
