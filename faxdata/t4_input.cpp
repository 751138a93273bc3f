// The T.4 input: page data of one stream, loaded in blocks of up to 8192 bytes into one buffer,
// and the bit cursor over it (stream bit order, bit 0 of every byte first).
#include "faxdata/t4_input.h"

#include <array>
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

// Every byte with its bits in the opposite order, for sources that send bit 7 first.
constexpr auto reversed_bits = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) {
            r |= ((b >> i) & 1) << (7 - i);
        }
        t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

// The stream of t4_begin_input as a source.
std::ptrdiff_t read_stream(void* context, std::uint8_t* buffer, std::size_t size) {
    auto* stream = static_cast<std::FILE*>(context);
    const std::size_t got = std::fread(buffer, 1, size, stream);
    if (got == 0 && std::ferror(stream)) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

// The input of the functions of t4.h, one for each thread, so that threads can decode files,
// or parts of one, side by side. Its buffer goes with its thread.
thread_local T4Input thread_input;

}  // namespace

T4Input::~T4Input() {
    if (buffer != nullptr) {
        std::free(buffer - guard_size);
    }
}

bool t4_allocate(T4Input& in) {
    if (in.buffer == nullptr) {
        auto* block =
            static_cast<std::uint8_t*>(std::malloc(guard_size + t4_input_block + tail_size));
        if (block == nullptr) {
            return false;
        }
        std::memset(block, 0xFF, guard_size);
        std::memset(block + guard_size, 0, t4_input_block + tail_size);
        in.buffer = block + guard_size;
    }
    return true;
}

void t4_begin(T4Input& in, T4Source source, std::int64_t offset, bool msb_first) {
    in.cursor = in.buffer;
    in.refill_point = in.buffer;
    in.source = source;
    in.msb_first = msb_first;
    in.read_failed = false;
    in.file_pos = offset;
    in.data_end = nullptr;
    in.cursor_bit = 0;
    in.at_end_of_file = false;
    in.held_codes = false;
}

T4Input& t4_first_input_state() {
    t4_thread_input = &thread_input;
    return thread_input;
}

int t4_begin_input(std::FILE* stream) {
    T4Input& input = t4_input_state();
    if (!t4_allocate(input)) {
        return 1;
    }
    // A stream without a position (a pipe) counts its offsets from here.
    const long pos = std::ftell(stream);
    t4_begin(input, {read_stream, stream}, pos < 0 ? 0 : static_cast<std::int32_t>(pos), false);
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

    // A short read ends the block only when the source has no more.
    const std::size_t wanted = static_cast<std::size_t>(t4_input_block - (read_at - start));
    std::size_t got = 0;
    while (got < wanted) {
        const std::ptrdiff_t n = in.source.read(in.source.context, read_at + got, wanted - got);
        if (n <= 0) {
            in.read_failed = n < 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (in.msb_first) {
        for (std::size_t i = 0; i < got; ++i) {
            read_at[i] = reversed_bits[read_at[i]];
        }
    }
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
    in.file_pos += static_cast<std::int64_t>(got);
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
    return static_cast<std::int32_t>(t4_input_state().file_pos);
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
