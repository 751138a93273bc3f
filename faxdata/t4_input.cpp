// The T.4 input: page data of one stream, loaded in blocks of up to 8192 bytes into one buffer,
// and the bit cursor over it (stream bit order, bit 0 of every byte first).
#include "faxdata/t4_input.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "faxdata/t4.h"

namespace {

// Before the buffer start: guard bytes, so that the EOL checks, which look back up to 2 bytes,
// never leave the allocation; they read as 1 bits, so no EOL is made of them.
constexpr int guard_size = 16;
// After the data: the end marker (4 bytes), then zero bytes: room for the decoder's 8-byte
// reads up to 16 bytes ahead of a cursor near the marker, and a scan that runs past the marker
// meets an EOL mark at once.
constexpr int tail_size = 32;

constexpr std::uint8_t end_marker[4] = {0x00, 0x80, 0x00, 0x80};

// One input for each thread, so that threads can decode files, or parts of one, side by side.
// The buffer goes with its thread.
struct ThreadInput {
    T4Input state;
    ~ThreadInput() {
        if (state.buffer != nullptr) {
            std::free(state.buffer - guard_size);
        }
    }
};

thread_local ThreadInput thread_input;

}  // namespace

T4Input& t4_input_state() {
    return thread_input.state;
}

int t4_begin_input(std::FILE* stream) {
    T4Input& input = t4_input_state();
    if (input.buffer == nullptr) {
        auto* block =
            static_cast<std::uint8_t*>(std::malloc(guard_size + t4_input_block + tail_size));
        if (block == nullptr) {
            return 1;
        }
        std::memset(block, 0xFF, guard_size);
        std::memset(block + guard_size, 0, t4_input_block + tail_size);
        input.buffer = block + guard_size;
    }
    input.cursor = input.buffer;
    input.refill_point = input.buffer;
    input.stream = stream;
    // A stream without a position (a pipe) counts its offsets from here.
    long pos = std::ftell(stream);
    input.file_pos = pos < 0 ? 0 : static_cast<std::int32_t>(pos);
    input.data_end = nullptr;
    input.cursor_bit = 0;
    input.at_end_of_file = false;
    input.held_codes = false;
    return 0;
}

void t4_load_input(T4Input& in) {
    if (in.at_end_of_file) {
        return;
    }
    std::uint8_t* const start = in.buffer;
    const std::ptrdiff_t keep = in.cursor - start >= t4_kept_bytes ? t4_kept_bytes : 0;
    std::uint8_t* read_at = start;
    if (in.data_end != nullptr) {
        const std::ptrdiff_t n = (in.data_end - in.cursor) + keep;
        if (n > 0) {
            std::memmove(start, in.cursor - keep, static_cast<std::size_t>(n));
            read_at = start + n;
        }
    } else {
        in.data_end = start + t4_input_block;
    }
    in.cursor = start + keep;
    ++in.loads;

    // Read with an item size of 1, so that a short read still tells how much it delivered.
    const std::size_t wanted = static_cast<std::size_t>(t4_input_block - (read_at - start));
    const std::size_t got = std::fread(read_at, 1, wanted, in.stream);
    if (got == wanted) {
        in.refill_point = start + t4_refill_offset;
        in.data_end = start + t4_input_block;
    } else {
        in.at_end_of_file = true;
        in.data_end = read_at + got;
        in.refill_point = in.data_end;
    }
    std::memcpy(in.data_end, end_marker, sizeof end_marker);
    std::memset(in.data_end + sizeof end_marker, 0, tail_size - sizeof end_marker);
    in.file_pos += static_cast<std::int32_t>(got);
}

void t4_load_input() {
    t4_load_input(t4_input_state());
}

void t4_move_bits(int n) {
    t4_move_bits(t4_input_state(), n);
}

std::uint8_t t4_peek() {
    return t4_peek(t4_input_state());
}

void t4_get_position(T4Position* position) {
    *position = t4_position(t4_input_state());
}

std::int32_t t4_loaded_end() {
    return t4_input_state().file_pos;
}

int t4_check_eol(T4Input& in) {
    int result;
    if (t4_peek(in) != 0) {
        t4_move_bits(in, 4);
        result = 1;
    } else {
        t4_move_bits(in, 4);
        result = t4_peek(in) == 0x80 ? 0 : 2;  // bits 4 to 10 zero, bit 11 one
    }
    ++in.cursor;
    return result;
}

int t4_finish_eol(T4Input& in) {
    // A search may come here with the cursor inside the end marker; the bytes there must be
    // the file's before they are looked at.
    if (in.cursor >= in.data_end && !in.at_end_of_file) {
        t4_load_input(in);
    }
    while (*in.cursor == 0) {
        ++in.cursor;
        if (in.cursor >= in.refill_point && !in.at_end_of_file) {
            t4_load_input(in);
        }
    }
    // The bits below the old cursor_bit were among the 8 zeros consumed.
    in.cursor_bit = static_cast<std::int16_t>(std::countr_zero(*in.cursor));
    t4_move_bits(in, -11);
    return t4_check_eol(in);
}
