// The T.4 line decoder (Modified Huffman, ITU-T T.4), over the input buffer and bit cursor of
// t4_input.cpp. A fast path takes the common codes (lines all white, terminating codes, alone
// or in white-black pairs, white make-up codes before a terminating code, EOLs after fill);
// every other code goes through the general steps, which define the results.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "faxdata/t4.h"
#include "faxdata/t4_input.h"
#include "faxdata/t4_tables.h"

namespace {

// The decoder's output position is a pixel index into the line. A black run must end before
// pixel t4_line_buffer_size * 8 (1736): painting stores whole bytes up to the one holding the
// run's end, and there are 217 of them. A white run that ends there or later ends the line too.
constexpr int line_limit = t4_line_buffer_size * 8;

// A pair of the table takes at most 126 pixels, as two terminating codes do (a pair with a
// make-up code is held to that): two pairs that start before this position end before the end
// of the line.
constexpr int two_pairs_from_end = t4_line_width - 4 * 63;
constexpr bool pairs_within_two_terminating_codes() {
    for (const std::uint32_t e : pair_table.entry) {
        if (t4_pair_found(e) && t4_pair_white(e) + t4_pair_black(e) > 2 * 63) {
            return false;
        }
    }
    return true;
}
static_assert(pairs_within_two_terminating_codes());

// Results of one colour's step inside a line.
enum class Step : std::uint8_t {
    run,         // a run was read and applied
    eol,         // eight 0 bits at a code boundary
    code_error,  // a make-up code after a make-up code, or a black make-up code then EOL
    overrun,     // a black run that would pass the end of the line buffer
};

template <int N>
inline constexpr std::uint64_t low_mask = (std::uint64_t{1} << N) - 1;

inline std::uint8_t low_bits(int n) {
    return static_cast<std::uint8_t>((1u << n) - 1);
}

// The 8 bytes at p as stream bits, the first byte's bit 0 in bit 0.
inline std::uint64_t stream_word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// The stream bits from bit offset `at` of `base` on, the next bit in bit 0; at least 57 of
// them are valid. Reads 8 bytes: the buffer has room for that after the end marker.
inline std::uint64_t window(const std::uint8_t* base, unsigned at) {
    return stream_word(base + (at >> 3)) >> (at & 7);
}

// The bits at the cursor in a register: `bits` holds `valid` stream bits from bit offset `at`
// of `base` on, the next bit in bit 0.
struct BitReader {
    const std::uint8_t* base;
    unsigned at;
    std::uint64_t bits;
    int valid;

    BitReader(const std::uint8_t* start, unsigned bit)
        : base(start), at(bit), bits(window(start, bit)), valid(64 - static_cast<int>(bit & 7)) {}

    // Reads one code word and moves past it: the run length, or t4_eol_mark. One lookup for
    // codes of up to 8 bits, two for longer ones (13 bits at most).
    int read_code(const T4DecodeEntry* table) {
        if (valid < 13) {
            bits = window(base, at);
            valid = 64 - static_cast<int>(at & 7);
        }
        T4DecodeEntry entry = table[bits & 0xFF];
        int length = entry.length;
        if (length > 8) {
            entry = table[entry.value + static_cast<int>((bits >> 8) & low_bits(length - 8))];
            length = 8 + entry.length;
        }
        bits >>= length;
        valid -= length;
        at += static_cast<unsigned>(length);
        return entry.value;
    }
};

// Sets the n pixels from `pos` to black. The byte holding the run's end is stored whole (its
// later pixels 0), so a run that ends on a byte boundary stores 0 into the next byte.
inline void paint_black(std::uint8_t* line, int pos, int n) {
    std::uint8_t* q = line + (pos >> 3);
    const int free = 8 - (pos & 7);
    if (free > n) {
        *q = static_cast<std::uint8_t>((*q | low_bits(free)) & ~low_bits(free - n));
        return;
    }
    *q = static_cast<std::uint8_t>(*q | low_bits(free));
    ++q;
    n -= free;
    std::memset(q, 0xFF, static_cast<std::size_t>(n >> 3));
    q += n >> 3;
    *q = static_cast<std::uint8_t>(0xFF00u >> (n & 7));
}

// n 1 bits from bit 63 down, for n = 0 to 64.
constexpr auto t4_top_bits = [] {
    std::array<std::uint64_t, 65> t{};
    for (int n = 1; n <= 64; ++n) {
        t[n] = ~std::uint64_t{0} << (64 - n);
    }
    return t;
}();

// Sets the pixels of `v` (the word's first pixel in bit 63) in word w of the line.
inline void set_line_pixels(std::uint8_t* line, unsigned w, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    std::uint64_t word;
    std::memcpy(&word, line + 8 * w, sizeof word);
    word |= v;
    std::memcpy(line + 8 * w, &word, sizeof word);
}

// Paints black runs that end before pixel 1728 into the line's first 216 bytes, 64 pixels at a
// time, by setting their bits in the words they cover. Nothing else needs to be kept: the line
// starts white and the runs do not overlap. For the runs outside decode_pairs' loop, which
// are far enough apart that a word's load seldom waits on its last store; holding the word in
// a register there, with its register and mask kept across every path of the line decoder,
// made the charts' lines slower.
class WordPainter {
  public:
    explicit WordPainter(std::uint8_t* line) : line_(line) {}

    // n >= 0 pixels from pos, pos + n < 1728 (n = 0 sets nothing).
    void paint(int pos, int n) {
        unsigned w = static_cast<unsigned>(pos) >> 6;
        const int skip = pos & 63;
        if (skip + n <= 64) [[likely]] {
            set(w, top_bits[n] >> skip);
            return;
        }
        set(w, all >> skip);
        n -= 64 - skip;
        for (++w; n >= 64; ++w, n -= 64) {
            set(w, all);
        }
        if (n != 0) {
            set(w, all << (64 - n));
        }
    }

    // n = 0 to 56 pixels from pos, pos + n < 1728, without a branch: one 8-byte load and store
    // from the byte of pos, or from the line's last 8 bytes near its end. Runs of some dozens
    // of pixels cross into the next word about every other time, and paint's branch on that
    // was mispredicted as often.
    void paint_bytes(int pos, int n) {
        constexpr int last = t4_line_bytes - 8;
        const int at = std::min(pos >> 3, last);
        std::uint64_t v = top_bits[n] >> (pos - 8 * at);
        if constexpr (std::endian::native == std::endian::little) {
            v = __builtin_bswap64(v);
        }
        std::uint64_t bytes;
        std::memcpy(&bytes, line_ + at, sizeof bytes);
        bytes |= v;
        std::memcpy(line_ + at, &bytes, sizeof bytes);
    }

    // n >= 0 pixels from pos to the end of the line (pos + n = 1728), with the spare byte
    // after it cleared, as paint_black leaves a run that ends on a byte boundary.
    void paint_to_end(int pos, int n) {
        if (n > 0) {
            unsigned w = static_cast<unsigned>(pos) >> 6;
            set(w, all >> (pos & 63));
            for (++w; w < words; ++w) {
                set(w, all);
            }
        }
        line_[t4_line_bytes] = 0;
    }

  private:
    static constexpr std::uint64_t all = ~std::uint64_t{0};
    static constexpr unsigned words = t4_line_bytes / 8;  // of the line's 1728 pixels
    static constexpr const auto& top_bits = t4_top_bits;

    void set(unsigned w, std::uint64_t v) { set_line_pixels(line_, w, v); }

    std::uint8_t* line_;
};

// t4_finish_eol for the usual case, taken only where its result and its cursor are the same:
// the first 1 bit lies within the next 57 bits, at least three 0 bits after the cursor (so that
// eleven 0 bits come before it) and in a byte before the refill point (so that the byte scan
// would not have loaded). Then the cursor goes just past the 1 bit; otherwise nothing changes.
inline bool quick_finish_eol(T4Input& in) {
    const std::uint64_t bits = window(in.cursor, static_cast<unsigned>(in.cursor_bit));
    const int zeros = std::countr_zero(bits);
    if (zeros < 3 || zeros >= 57) {
        return false;
    }
    const unsigned one = static_cast<unsigned>(in.cursor_bit + zeros);
    if (in.cursor + (one >> 3) >= in.refill_point) {
        return false;
    }
    in.cursor += (one + 1) >> 3;
    in.cursor_bit = static_cast<std::int16_t>((one + 1) & 7);
    return true;
}

// A line all white, as every encoder codes it: the make-up code of 1728 and white 0, then the
// EOL, with fill or not. When `bits` (the stream bits at the cursor, `count` of them valid)
// hold all of it and the EOL's 1 bit lies in a byte before the refill point (as for
// quick_finish_eol), moves the cursor past the EOL and gives true; the general steps would
// give the same result and cursor. False, changing nothing, otherwise.
inline bool white_line(T4Input& in, std::uint64_t bits, int count) {
    constexpr T4Code makeup = white_codes.makeup[t4_line_width / 64];
    constexpr T4Code zero = white_codes.terminating[0];
    constexpr int length = makeup.length + zero.length;
    constexpr std::uint64_t code = makeup.code | std::uint64_t{zero.code} << makeup.length;
    if ((bits & low_mask<length>) != code) {
        return false;
    }
    const int zeros = std::countr_zero(bits >> length);
    if (zeros < 11 || length + zeros >= count) {
        return false;
    }
    const unsigned one = static_cast<unsigned>(in.cursor_bit + length + zeros);
    if (in.cursor + (one >> 3) >= in.refill_point) {
        return false;
    }
    in.cursor += (one + 1) >> 3;
    in.cursor_bit = static_cast<std::int16_t>((one + 1) & 7);
    in.held_codes = true;
    return true;
}

// Whether a 1 bit lies in the stream bits from bit `bit` of `from` up to `end` (exclusive).
bool ones_before(const std::uint8_t* from, int bit, const std::uint8_t* end) {
    if (from >= end) {
        return false;
    }
    if ((*from & ~low_bits(bit)) != 0) {
        return true;
    }
    for (++from; from < end; ++from) {
        if (*from != 0) {
            return true;
        }
    }
    return false;
}

// One line's decoding state: the bits at the cursor, the line, and the output position as a
// pixel index (the output byte and its free bit positions in one number).
struct LineDecoder {
    BitReader reader;
    std::uint8_t* line;
    int pos = 0;
};

// Zeros 16 bytes at each of line + 16 * I.
template <std::size_t... I>
inline void clear_blocks(std::uint8_t* line, std::index_sequence<I...>) {
    using Block = std::uint8_t __attribute__((vector_size(16)));
    constexpr Block zero = {};
    (std::memcpy(line + 16 * I, &zero, sizeof zero), ...);
}

// Clears the line's 216 bytes; the spare byte is left as it is. Fourteen 16-byte stores, the
// last overlapping the one before it: a memset of this size is compiled to a string store,
// whose start-up took a third of the time of a white line.
inline void t4_begin_line(std::uint8_t* line) {
    static_assert(t4_line_bytes > 16 && t4_line_bytes % 8 == 0);
    clear_blocks(line, std::make_index_sequence<t4_line_bytes / 16>{});
    clear_blocks(line + t4_line_bytes - 16, std::index_sequence<0>{});
}

// A white run: skipped, the line is clear. A make-up code (a multiple of 64 pixels) must be
// followed by a terminating code, or by the EOL mark that ends the line after it.
inline Step t4_decode_white(LineDecoder& d) {
    const int run = d.reader.read_code(white_decode_table.data());
    if (run < 64) {
        d.pos += run;
        return Step::run;
    }
    if (run == t4_eol_mark) {
        return Step::eol;
    }
    d.pos += run;
    const int rest = d.reader.read_code(white_decode_table.data());
    if (rest < 64) {
        d.pos += rest;
        return Step::run;
    }
    return rest == t4_eol_mark ? Step::eol : Step::code_error;
}

// A black run: a make-up code must be followed by a terminating code; the two are painted as
// one run. A run that would end at pixel 1736 or later is not painted.
inline Step t4_decode_black(LineDecoder& d) {
    int run = d.reader.read_code(black_decode_table.data());
    if (run == t4_eol_mark) {
        return Step::eol;
    }
    if (run >= 64) {
        const int rest = d.reader.read_code(black_decode_table.data());
        if (rest >= 64) {
            return Step::code_error;
        }
        run += rest;
    }
    if (d.pos + run >= line_limit) {
        return Step::overrun;
    }
    if (d.line != nullptr) {
        paint_black(d.line, d.pos, run);
    }
    d.pos += run;
    return Step::run;
}

// A white make-up code of 64 to 1728 pixels and the terminating code after it, as in margins
// and blank lines, when `entry` (the white step table's for `bits`) is that make-up code and
// the terminating code follows it: adds the run to `pos` and gives the terminating code's
// length (at least 4), which the caller moves past after the make-up code. 0, changing
// nothing, for anything else.
inline int white_makeup_rest(std::uint64_t bits, std::uint32_t entry, int& pos) {
    const int m = t4_white_step_run(entry);
    if (m < 64 || m > t4_line_width) {
        return 0;
    }
    const auto rest = (bits >> (entry & 63)) & low_mask<t4_white_fast_bits>;
    const int run = white_fast_table.run[rest];
    if (run == t4_fast_other) {
        return 0;
    }
    pos += m + run;
    return white_fast_table.length[rest];
}

// A black code that the first-step table leaves, a make-up code with the terminating code
// after it or a terminating code that reaches the end of the line, when it is in the 25 bits at the
// start of `bits`: sets `run` (at least 1) and gives the codes' length. 0 for anything else: the
// EOL mark, a make-up code followed by anything but a terminating code, bits of no black code.
inline int black_long(std::uint64_t bits, int& run) {
    // Make-up codes of 64 to 448 pixels, as the first-step table tells them: the terminating
    // code after them is a lookup in that table too, rather than two in the long-code table.
    const std::uint8_t first = black_fast_table.length[bits & low_mask<t4_black_fast_bits>];
    if (const int m = t4_black_makeup_m(first); m != 0) {
        const int length = t4_black_makeup_length(first);
        const auto rest = (bits >> length) & low_mask<t4_black_fast_bits>;
        const int rest_run = black_fast_table.run[rest];
        if (rest_run >= 64) {
            return 0;
        }
        run = 64 * m + rest_run;
        return length + black_fast_table.length[rest];
    }
    const auto index = bits & low_mask<t4_black_long_bits>;
    int length = black_long_table.length[index];
    int r = black_long_table.run[index];
    if (r >= 64) {
        const auto rest = (bits >> length) & low_mask<t4_black_long_bits>;
        const int rest_length = black_long_table.length[rest];
        const int rest_run = black_long_table.run[rest];
        if (rest_length == 0 || rest_run >= 64) {
            return 0;
        }
        r += rest_run;
        length += rest_length;
    }
    run = r;
    return length;
}

// The stream bits from a bit offset `at` of `base` on, for the line decoder's fast path:
// `bits` holds `count` of them, the next in bit 0 (and more bits of the stream above them),
// and the bytes from `next` on are still to be loaded; next * 8 is the bit offset just past
// the bits counted. A refill tops `bits` up to at least 56 bits, without a test, by reading 8
// bytes at `next`: up to 16 bytes past the cursor, which the buffer's tail has room for.
struct LineBits {
    const std::uint8_t* base;
    const std::uint8_t* next = nullptr;
    std::uint64_t bits = 0;
    int count = 0;

    LineBits(const std::uint8_t* start, unsigned at) : base(start) { reset(at); }

    void reset(unsigned at) {
        const std::uint8_t* p = base + (at >> 3);
        bits = stream_word(p) >> (at & 7);
        count = 56 - static_cast<int>(at & 7);
        next = p + 7;
    }
    void refill() {
        bits |= stream_word(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void consume(int n) {
        bits >>= n;
        count -= n;
    }
    // Moves past the codes of a pair table entry. The bits are shifted by the entry itself,
    // masked to the 6 bits that a 64-bit shift uses anyway: its length lies there, with 0
    // above it, and the shift then waits only on the entry's load.
    void consume_pair(std::uint32_t entry) {
        bits >>= entry & 63;
        count -= t4_pair_length(entry);
    }
    // Moves past the white code of a white step entry, shifting by the entry as consume_pair.
    void consume_white(std::uint32_t entry) {
        bits >>= entry & 63;
        count -= t4_white_step_length(entry);
    }
    unsigned at() const { return static_cast<unsigned>((next - base) * 8 - count); }
};

// The pixels of dense_pairs' runs not yet painted into the line, a byte each: 0xFF black, 0
// white. Pixel x has byte run_pixels_end - x, so that a word's 64 bytes, read as a mask from
// the lowest up, give its pixels from the last to the first: the first pixel in bit 63, as
// painted. The 64 bytes below pixel 1727's take the tail of a run's 16-byte store. All 0
// between uses; one for each thread, since the page workers decode lines side by side.
struct RunPixels {
    alignas(64) std::uint8_t at[64 + t4_line_width];
};
static_assert(t4_line_width % 64 == 0);
inline constexpr int run_pixels_end = 64 + t4_line_width - 1;

thread_local RunPixels run_pixels;

// A bit for each of the 64 bytes from p (64-aligned), set where the byte is 0xFF (every byte is
// 0 or 0xFF), the byte at p in bit 0; the bytes are cleared.
inline std::uint64_t take_pixels(std::uint8_t* p) {
#if defined(__SSE2__)
    __m128i* q = reinterpret_cast<__m128i*>(p);
    auto bits = [&](int i) {
        const auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(q[i]));
        q[i] = _mm_setzero_si128();
        return m;
    };
    const std::uint32_t low = bits(0) | bits(1) << 16;
    const std::uint32_t high = bits(2) | bits(3) << 16;
    return low | std::uint64_t{high} << 32;
#else
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t v;
        std::memcpy(&v, p + 8 * i, sizeof v);
        if constexpr (std::endian::native == std::endian::big) {
            v = __builtin_bswap64(v);
        }
        // Bit 0 of each byte gathered into the top byte, the first byte's in bit 56.
        m |= ((v & 0x0101010101010101) * 0x0102040810204080 >> 56) << (8 * i);
    }
    std::memset(p, 0, 64);
    return m;
#endif
}

// Paints the pixels held in run_pixels, all of them within pixels from..to, into the line by
// setting their bits, and clears them there. Each word of the line is loaded and stored once.
inline void paint_run_pixels(std::uint8_t* line, int from, int to) {
    for (int w = from >> 6; w <= to >> 6; ++w) {
        set_line_pixels(line, static_cast<unsigned>(w),
                        take_pixels(run_pixels.at + (run_pixels_end - 63 - 64 * w)));
    }
}

// decode_pairs' result when the pairs have gone on to near the end of the line.
inline constexpr std::uint32_t pairs_went_on = ~std::uint32_t{0};
// decode_pairs' result when a dense stretch has begun, which dense_pairs takes on from there.
inline constexpr std::uint32_t pairs_go_dense = ~std::uint32_t{1};
static_assert(t4_white_step_other < pairs_go_dense);

// The pair table of dense_pairs: for each index of the next dense_pair_bits stream bits, the
// pair of pair_table there in 16 bits, the length in bits 0 to 5, the white run in bits 6 to 11
// and the black run in bits 12 to 15; 0 for no pair (and for the pairs of 13 bits, which the
// caller then takes). Looked up by the index times 2 as a byte offset: a load from a base and
// an unscaled offset is one cycle quicker than one that scales its index, and on dense lines
// the decoding waits on this load for every pair. Its 8 KB stay at a 12-bit index: dense lines'
// pairs are short, and the table shares the first-level cache with pair_table.
inline constexpr int dense_pair_bits = 12;

struct DensePairTable {
    alignas(64) std::uint16_t entry[1 << dense_pair_bits];
};

// Whether a pair table entry is a pair of at most dense_pair_bits bits whose white run fits the
// dense entry (no make-up code).
constexpr bool dense_pair(std::uint32_t e) {
    return t4_pair_found(e) && t4_pair_length(e) <= dense_pair_bits && t4_pair_white(e) < 64;
}

constexpr DensePairTable dense_pair_table = [] {
    DensePairTable t{};
    for (int i = 0; i < (1 << dense_pair_bits); ++i) {
        const std::uint32_t e = pair_table.entry[i];
        if (dense_pair(e)) {
            t.entry[i] = static_cast<std::uint16_t>(t4_pair_length(e) | t4_pair_white(e) << 6 |
                                                    t4_pair_black(e) << 12);
        }
    }
    return t;
}();

// Every pair of pair_table fits in those fields, and its black run in a store of run_ramp.
constexpr bool dense_pairs_fit() {
    for (const std::uint32_t e : pair_table.entry) {
        if (dense_pair(e) &&
            (t4_pair_length(e) > 63 || t4_pair_white(e) > 63 || t4_pair_black(e) > 15)) {
            return false;
        }
    }
    return true;
}
static_assert(dense_pairs_fit());

// Two pairs of the table that start before this position end before the end of the line.
constexpr int dense_two_pairs_from_end = [] {
    int longest = 0;
    for (const std::uint32_t e : pair_table.entry) {
        if (dense_pair(e)) {
            longest = std::max(longest, t4_pair_white(e) + t4_pair_black(e));
        }
    }
    return t4_line_width - 2 * longest;
}();
static_assert(dense_two_pairs_from_end >= two_pairs_from_end);

// 16 white pixels, then 16 black: the 16 bytes from byte n are a black run of n pixels and 16 - n
// white pixels after it, from the top down as run_pixels holds them. Runs are stored from left to
// right, each below the ones before it; the white pixels it stores are set by the runs after it.
constexpr auto run_ramp = [] {
    std::array<std::uint8_t, 32> t{};
    for (int i = 16; i < 32; ++i) {
        t[i] = 0xFF;
    }
    return t;
}();

// Where dense_pairs stops: the bit offset of its cursor from the line's base, and the output
// position.
struct DenseEnd {
    unsigned at;
    int pos;
};

// The rest of decode_pairs' loop on a dense stretch (see there), from bit offset start_at of
// `base` and the output position pos < dense_two_pairs_from_end, on to the end of the line. The
// bits are held one bit up, so that the bits at the cursor masked with 0x1FFE are the byte
// offset of their entry in dense_pair_table; the bit below them is spent. The runs go to
// run_pixels, their positions negated: the byte of pixel x is at `top` + 15 - x, an address
// with no negation to compute.
//
// Kept out of line and called from the line decoder's loop, taking and giving plain values.
// Inlined, its loop came out of the register allocation of the line decoder as a whole, with
// moves on the chain of lookups after a change to the painted loop (7 % slower dense pages);
// called from decode_pairs, or with references to the caller's bits or position, it made the
// painted loop keep its bit count on the stack.
[[gnu::noinline]] DenseEnd dense_pairs(const std::uint8_t* const base, const unsigned start_at,
                                       int pos, std::uint8_t* line) {
    const std::uint8_t* const table = reinterpret_cast<const std::uint8_t*>(dense_pair_table.entry);
    const std::uint8_t* next = base + (start_at >> 3);
    std::uint64_t bits = (stream_word(next) >> (start_at & 7)) << 1;
    int held = 57 - static_cast<int>(start_at & 7);  // bits counted in `bits`, the spent one too
    next += 7;
    auto refill = [&] {
        bits |= stream_word(next) << held;
        next += (63 - held) >> 3;
        held |= 56;
    };
    auto lookup = [&](std::uint64_t b) {
        std::uint16_t e;
        std::memcpy(&e, table + (b & 0x1FFE), sizeof e);
        return static_cast<std::uint32_t>(e);
    };
    // The shift takes the low 6 bits of the entry, its length.
    auto consume = [&](std::uint32_t e) {
        bits >>= e & 63;
        held -= static_cast<int>(e & 63);
    };
    std::uint8_t* const top = run_pixels.at + (run_pixels_end - 15);
    auto paint = [&](std::ptrdiff_t negative_at, std::uint32_t n) {
        std::memcpy(top + negative_at, run_ramp.data() + n, 16);
    };
    auto white_of = [](std::uint32_t e) { return static_cast<std::ptrdiff_t>((e >> 6) & 63); };
    auto black_of = [](std::uint32_t e) { return e >> 12; };
    const int start = pos;
    std::ptrdiff_t at = -pos;
    std::uint32_t e = lookup(bits);
    for (;;) {
        // An entry of no pair is no runs and length 0: the bits do not move, and the second
        // lookup is of the same bits. It paints white from pos on, as it is there.
        const std::ptrdiff_t white_end = at - white_of(e);
        bits >>= e & 63;
        const std::uint32_t f = lookup(bits);
        paint(white_end, black_of(e));
        at = white_end - black_of(e);
        // Both lengths at once: the low 6 bits of the sum are theirs.
        held -= static_cast<int>((e + f) & 63);
        if (f == 0) [[unlikely]] {
            break;
        }
        const std::ptrdiff_t next_white_end = at - white_of(f);
        bits >>= f & 63;
        paint(next_white_end, black_of(f));
        at = next_white_end - black_of(f);
        const std::uint64_t index = bits;
        if (at <= -dense_two_pairs_from_end) [[unlikely]] {
            // The rest of the line, one pair at a time, each checked against its end; the
            // caller's checked steps take the pair that reaches it.
            for (;;) {
                // At least 44 bits before the refill: the lookup does not wait for it.
                const std::uint64_t at_cursor = bits;
                refill();
                e = lookup(at_cursor);
                const std::ptrdiff_t end_white = at - white_of(e);
                if (e == 0 || end_white - black_of(e) <= -t4_line_width) {
                    break;
                }
                consume(e);
                paint(end_white, black_of(e));
                at = end_white - black_of(e);
            }
            break;
        }
        refill();
        e = lookup(index);
    }
    pos = static_cast<int>(-at);
    paint_run_pixels(line, start, pos);
    return {static_cast<unsigned>((next - base) * 8 - (held - 1)), pos};
}

// Pairs of a white and a black terminating code, two to a refill, for as long as they come
// and no pair can reach the end of the line: the decoder's loop on dense lines (halftones,
// small text), with runs of a few pixels.
//
// The first pairs are painted as they come. The word of the line that the last black run was
// set in is held in a register and stored whole at every run: a plain store, which nothing
// reads back. Setting the bits in memory instead (a load, an OR and a store of the word) made
// every run of a word wait on the store before it. A run in another word starts from a clear
// word (the runs come from left to right), chosen by a conditional move rather than a branch,
// which dense lines would mispredict once a word. A mask made from the comparison took two
// more instructions a run, and the loop then kept its bit count on the stack for want of a
// register. Outside this loop the line is painted in memory; every store here is whole, so
// memory holds the line on the way in and out.
//
// When painted_rounds rounds of two pairs have come within dense_span pixels, a dense stretch
// such as a halftone, the caller goes on in dense_pairs, which writes each run's pixels as bytes
// with one store and sets them in the line a word at a time once the pairs end. Painting each
// run took about as long as the decoding on dense lines, with several runs to a word; the
// bytes cost a few dozen operations a word at the end, more than a short or sparse stretch of
// pairs (most of those on the charts and text) costs painted here.
//
// `first` is the pair index taken before the refill, and pos < two_pairs_from_end. Gives
// pairs_went_on when pos has reached two_pairs_from_end after two pairs (the caller goes on
// with its checked steps), pairs_go_dense when a dense stretch has begun, and otherwise, a
// lookup having found no pair, the white step table's entry for the bits then at the cursor.
inline constexpr int painted_rounds = 8;
inline constexpr int dense_span = painted_rounds * 2 * 8;

template <bool Paint>
[[gnu::always_inline]] inline std::uint32_t decode_pairs(LineBits& s, int& pos_io,
                                                         std::uint8_t* line,
                                                         std::uint64_t first) {
    std::uint32_t entry = pair_table.entry[first];
    if (!t4_pair_found(entry)) {
        // Sparse lines (the charts) mostly come here, without a second lookup at the same bits
        // waiting on this one.
        return entry;
    }
    int pos = pos_io;
    {
        constexpr std::uint64_t all = ~std::uint64_t{0};
        unsigned word = static_cast<unsigned>(pos) >> 6;
        std::uint64_t held = 0;  // word `word` of the line, as memory holds it
        if constexpr (Paint) {
            std::memcpy(&held, line + 8 * word, sizeof held);
        }
        auto store = [&](unsigned w, std::uint64_t v) { std::memcpy(line + 8 * w, &v, sizeof v); };
        // Pixels with the word's first pixel in bit 63, in memory's byte order.
        auto to_memory = [](std::uint64_t v) {
            if constexpr (std::endian::native == std::endian::little) {
                v = __builtin_bswap64(v);
            }
            return v;
        };
        // Sets `v` (to_memory's) in word w, the word of the last run or a later one.
        auto set = [&](unsigned w, std::uint64_t v) {
            held = (w == word ? held : 0) | v;
            word = w;
            store(w, held);
        };
        // n = 0 to 63 pixels from `at`; at + n < 1728. A run that does not fit in its word
        // ends in the next one.
        auto paint = [&](int at, int n) {
            const unsigned w = static_cast<unsigned>(at) >> 6;
            const int skip = at & 63;
            if (skip + n <= 64) [[likely]] {
                set(w, to_memory(t4_top_bits[n] >> skip));
                return;
            }
            set(w, to_memory(all >> skip));
            word = w + 1;
            held = to_memory(all << (128 - skip - n));
            store(w + 1, held);
        };
        // The bits are held two up in the loop, so that the bits at the cursor masked with
        // pair_offset are the byte offset of their entry in pair_table: a load from a base and
        // an unscaled offset is one cycle quicker than one that scales its index, and the
        // pairs wait on this load one after the other. `counted` counts the two spent bits too.
        // The first pair is moved past in `s`, which leaves room for them.
        constexpr std::uint64_t pair_offset = low_mask<t4_pair_bits> << 2;
        const auto* const table = reinterpret_cast<const std::uint8_t*>(pair_table.entry);
        auto lookup = [&](std::uint64_t b) {
            std::uint32_t e;
            std::memcpy(&e, table + (b & pair_offset), sizeof e);
            return e;
        };
        int white_end = pos + t4_pair_white(entry);
        int black_run = t4_pair_black(entry);
        s.consume_pair(entry);
        std::uint64_t bits = s.bits << 2;
        int counted = s.count + 2;
        const std::uint8_t* next = s.next;
        // The bits back in `s`, counted as there.
        auto give_back = [&] {
            s.bits = bits >> 2;
            s.count = counted - 2;
            s.next = next;
        };
        int rounds = painted_rounds;
        for (;;) {
            const std::uint32_t second = lookup(bits);
            if (!t4_pair_found(second)) [[unlikely]] {
                if constexpr (Paint) {
                    paint(white_end, black_run);
                }
                pos_io = white_end + black_run;
                give_back();
                // The caller's white and black steps count on 43 bits, and the two spent
                // bits leave one pair after a refill here two short of that.
                s.refill();
                return second;
            }
            const int next_white_end = white_end + black_run + t4_pair_white(second);
            const int next_black_run = t4_pair_black(second);
            if constexpr (Paint) {
                // One run at a time: a test whether the two lie in one word, to set them
                // together, went either way on text lines and was mispredicted there.
                paint(white_end, black_run);
                paint(next_white_end, next_black_run);
            }
            pos = next_white_end + next_black_run;
            bits >>= second & 63;
            counted -= t4_pair_length(second);
            const std::uint64_t index = bits;
            if (pos >= two_pairs_from_end || (Paint && --rounds == 0)) [[unlikely]] {
                if (pos >= two_pairs_from_end) {
                    pos_io = pos;
                    give_back();
                    return pairs_went_on;
                }
                if (pos - pos_io < dense_span) {
                    give_back();
                    break;
                }
                rounds = -1;
            }
            bits |= stream_word(next) << counted;
            next += (63 - counted) >> 3;
            counted |= 56;
            // An entry of no pair is applied as no runs and length 0: the bits do not move,
            // and the second lookup is of the same bits, and misses. One test for the two.
            const std::uint32_t entry_now = lookup(index);
            const std::uint32_t applied = t4_pair_found(entry_now) ? entry_now : 0;
            white_end = pos + t4_pair_white(applied);
            black_run = t4_pair_black(applied);
            bits >>= applied & 63;
            counted -= t4_pair_length(applied);
        }
    }
    if constexpr (Paint) {
        pos_io = pos;
        return pairs_go_dense;
    }
    return 0;  // not reached
}

// The EOL after a line's last run, which ended at pixel 1728, when `s` (at the cursor just
// after that run, from the line's start at in.cursor) holds it whole and its 1 bit lies before
// the refill point: moves the cursor past it and gives true, as the white step's EOL mark,
// quick_finish_eol and t4_finish_eol would (and with the same held_codes, the line having had
// codes). False, changing nothing, otherwise.
inline bool eol_after_line_end(T4Input& in, const LineBits& s) {
    const int zeros = std::countr_zero(s.bits);
    const unsigned one = s.at() + static_cast<unsigned>(zeros);
    if (zeros < 11 || zeros >= s.count || in.cursor + (one >> 3) >= in.refill_point) {
        return false;
    }
    in.cursor += (one + 1) >> 3;
    in.cursor_bit = static_cast<std::int16_t>((one + 1) & 7);
    in.held_codes = true;
    return true;
}

// The steps above for the codes that the first-step tables leave (make-up codes, EOL marks,
// long black codes, runs at the end of the line), from bit `at` of `base` on, with the output
// position `pos`; they give the step and the new cursor and position.
struct SlowStep {
    Step step;
    unsigned at;
    int pos;
};

[[gnu::noinline]] SlowStep slow_white(const std::uint8_t* base, unsigned at, int pos,
                                      std::uint8_t* line) {
    LineDecoder d{BitReader(base, at), line, pos};
    const Step step = t4_decode_white(d);
    return {step, d.reader.at, d.pos};
}

[[gnu::noinline]] SlowStep slow_black(const std::uint8_t* base, unsigned at, int pos,
                                      std::uint8_t* line) {
    LineDecoder d{BitReader(base, at), line, pos};
    const Step step = t4_decode_black(d);
    return {step, d.reader.at, d.pos};
}

// The line decoder; with Paint false it leaves out all painting (and `line` is null), giving
// the same results and cursor. Kept out of line: see decode_next_line.
template <bool Paint>
[[gnu::noinline]] int decode_line(T4Input& in, std::uint8_t* line) {
    t4_load_if_due(in);
    in.held_codes = false;
    if (in.at_end_of_file && in.cursor >= in.data_end) {
        // Everything has been read; the bytes past the end marker are no data to decode.
        return t4_end_of_data;
    }
    if constexpr (Paint) {
        t4_begin_line(line);
    }
    const std::uint8_t* const line_start = in.cursor;
    const int line_start_bit = in.cursor_bit;
    WordPainter painter(line);
    bool white_past_end = false;

    // The bits at the cursor, from the cursor's byte at the start of the line on.
    const std::uint8_t* const base = in.cursor;
    LineBits s(base, static_cast<unsigned>(in.cursor_bit));
    if (white_line(in, s.bits, s.count)) {
        return t4_line_width;
    }
    int pos = 0;
    Step step;
    // A white and a black run whose codes fit in the pair table's index: one lookup. False,
    // changing nothing, for other codes and near the end of the line.
    auto pair = [&](std::uint64_t index) {
        const std::uint32_t entry = pair_table.entry[index];
        if (!t4_pair_found(entry)) {
            return false;
        }
        const int white_end = pos + t4_pair_white(entry);
        const int black_run = t4_pair_black(entry);
        if (white_end + black_run >= t4_line_width) {
            return false;
        }
        if (Paint && black_run != 0) {
            painter.paint(white_end, black_run);
        }
        pos = white_end + black_run;
        s.consume_pair(entry);
        return true;
    };
    for (;;) {
        // The white step table's entry for the bits at the cursor.
        std::uint32_t white;
        // Two pairs to a refill. The first index is taken before the refill, from the 13 bits
        // there always are, so that the lookup does not wait for the load; after a refill and
        // a pair there are at least 43. A lookup that misses gives the white step entry too.
        // After a white make-up code too, and at the start of a line (most lines start with a
        // make-up code, in a margin): a lookup there that misses costs no more than the white
        // step's own. Skipping it took a flag in memory and a branch on every black run, and a
        // white step of the line's own before the loop, joining it, kept the position and the
        // bits in memory on the way to the black step.
        {
            const auto first = s.bits & low_mask<t4_pair_bits>;
            s.refill();
            if (pos < two_pairs_from_end) [[likely]] {
                white = decode_pairs<Paint>(s, pos, line, first);
                if constexpr (Paint) {
                    if (white >= pairs_go_dense) {
                        if (white != pairs_go_dense) {
                            continue;  // pairs_went_on
                        }
                        // The rest of the dense stretch; then the white step entry where it
                        // stopped, or the pairs go on.
                        const DenseEnd end = dense_pairs(s.base, s.at(), pos, line);
                        s.reset(end.at);
                        pos = end.pos;
                        white = pair_table.entry[s.bits & low_mask<t4_pair_bits>];
                        if (t4_pair_found(white)) {
                            continue;
                        }
                    }
                } else if (white == pairs_went_on) {
                    continue;
                }
            } else if (pair(first) && pair(s.bits & low_mask<t4_pair_bits>)) {
                continue;
            } else {
                white = white_step_table.entry[s.bits & low_mask<t4_white_step_bits>];
            }
        }
        // From here on at least 43 bits: no refill before the next pair.
        {
            // What the last white code moves the bits by, in a white step entry's form (the
            // length in the low 6 bits): that shift is made in one place for every path, where
            // a shift on each had the compiler join their results through memory.
            std::uint32_t moved = white;
            if ((white & t4_white_step_more) == 0) [[likely]] {
                // A terminating code, or a make-up and a terminating code that the pair table
                // gives as one.
                pos += t4_white_step_run(white);
            } else if (const int rest = white_makeup_rest(s.bits, white, pos); rest != 0) {
                // Two shifts, the second waiting only on the terminating code's length: its
                // sum with the make-up code's length was one more step.
                s.consume_white(white);
                moved = static_cast<std::uint32_t>(rest);
            } else if ((s.bits & 0xFF) == 0) {
                // The EOL mark, eight 0 bits at a code boundary.
                step = Step::eol;
                s.consume(8);
                break;
            } else {
                const SlowStep r = slow_white(base, s.at(), pos, line);
                step = r.step;
                pos = r.pos;
                s.reset(r.at);
                if (step != Step::run) {
                    break;
                }
                moved = 0;
            }
            s.consume_white(moved);
        }
        if (pos >= line_limit) [[unlikely]] {
            white_past_end = true;  // reported at once, wherever the data ends
            break;
        }
        if (pos == t4_line_width) {
            // Most lines end with a white run, and then with their EOL, which is finished here
            // as the steps below and quick_finish_eol would (and t4_finish_eol, from whose
            // byte scan and load the test of the refill point keeps away): without their
            // mispredicted black lookup and the cursor's round trip through memory.
            const int zeros = std::countr_zero(s.bits);
            const unsigned one = s.at() + static_cast<unsigned>(zeros);
            if (zeros >= 11 && zeros < s.count && in.cursor + (one >> 3) < in.refill_point) {
                in.cursor += (one + 1) >> 3;
                in.cursor_bit = static_cast<std::int16_t>((one + 1) & 7);
                in.held_codes = true;
                return t4_line_width;
            }
        }
        const auto black_index = s.bits & low_mask<t4_black_fast_bits>;
        const int black_run = black_fast_table.run[black_index];
        if (black_run != t4_fast_other && pos + black_run < t4_line_width) [[likely]] {
            if constexpr (Paint) {
                if (black_run <= 56) [[likely]] {
                    painter.paint_bytes(pos, black_run);
                } else {
                    painter.paint(pos, black_run);
                }
            }
            pos += black_run;
            s.consume(black_fast_table.length[black_index]);
        } else if ((s.bits & 0xFF) == 0) {
            step = Step::eol;
            s.consume(8);
            break;
        } else if (int run = 0, length = black_long(s.bits, run);
                   length != 0 && pos + run <= t4_line_width) {
            if constexpr (Paint) {
                if (pos + run < t4_line_width) {
                    painter.paint(pos, run);
                } else {
                    painter.paint_to_end(pos, run);
                }
            }
            pos += run;
            // Up to 25 bits, after up to 17 of a white make-up and terminating code: refilled,
            // so that the first pair index taken at the top of the loop is whole.
            s.consume(length);
            s.refill();
            if constexpr (!Paint) {
                // A walk's lines often end with a long black run (a dark border, a black
                // line): its EOL is finished here as after a white run at the end, without
                // the pair lookup, the white step and the test of the EOL mark on the way.
                if (pos == t4_line_width && eol_after_line_end(in, s)) {
                    return t4_line_width;
                }
            }
        } else {
            const SlowStep r = slow_black(base, s.at(), pos, line);
            step = r.step;
            pos = r.pos;
            s.reset(r.at);
            if (step != Step::run) {
                break;
            }
        }
    }
    const unsigned at = s.at();
    auto store_cursor = [&] {
        in.cursor += at >> 3;
        in.cursor_bit = static_cast<std::int16_t>(at & 7);
    };
    if (white_past_end) {
        store_cursor();
        in.held_codes = true;
        return t4_line_too_long;
    }

    store_cursor();
    if (in.cursor >= in.data_end) {
        // Cut off by the end of the buffered data: the bits up to there tell whether any code
        // was begun. Nothing is loaded within a line until here, so they are all still there.
        in.held_codes = ones_before(line_start, line_start_bit, in.data_end);
        return in.at_end_of_file ? t4_end_of_data : t4_past_buffer;
    }
    // Every code word holds a 1 bit: any bits read before the EOL mark's eight 0 bits were
    // codes (fill is read as part of the mark).
    in.held_codes = step != Step::eol || at - static_cast<unsigned>(line_start_bit) > 8;
    switch (step) {
        case Step::overrun:
            return t4_line_too_long;
        case Step::eol:
            if (pos >= line_limit) {
                // A white make-up run ended the line past its end: report it like any white
                // run there, with the cursor just after the run's codes.
                t4_move_bits(in, -8);
                return t4_line_too_long;
            }
            if (!quick_finish_eol(in) && t4_finish_eol(in) != 0) {
                in.held_codes = true;  // the 1 bit that came too early has been read
                return t4_bad_eol;
            }
            return pos;
        default:
            return t4_code_error;
    }
}

// A line all white coded in 32 bits: the make-up code of 1728, white 0, 3 fill bits and the
// EOL. An encoder that fills every line to a byte boundary, before its EOL or after its codes,
// gives all its white lines this form. Compared whole, such a line moves the cursor by 4
// bytes, a number known before its bits are loaded: the next line's decode then does not wait
// on this one's load and count of 0 bits, as it does after white_line, and on a run of white
// lines that wait set the pace. decode_line gives the same result and cursor (white_line's).
constexpr std::uint64_t t4_white_line_32 = [] {
    constexpr T4Code makeup = white_codes.makeup[t4_line_width / 64];
    constexpr T4Code zero = white_codes.terminating[0];
    static_assert(makeup.length + zero.length + 12 <= 32);
    return makeup.code | std::uint64_t{zero.code} << makeup.length | std::uint64_t{1} << 31;
}();

// The line decoder, with white lines taken before it begins: its entry (saving registers, the
// checks of the input, the bit buffer) was a good part of a white line's time.
template <bool Paint>
inline int decode_next_line(T4Input& in, std::uint8_t* line) {
    // Far enough from the refill point that decode_line would not load first (and so that
    // white_line there would take a line of 32 bits too).
    if (in.cursor + 4 < in.refill_point) [[likely]] {
        const std::uint64_t bits = window(in.cursor, static_cast<unsigned>(in.cursor_bit));
        if ((bits & low_mask<32>) == t4_white_line_32) {
            if constexpr (Paint) {
                t4_begin_line(line);
            }
            in.cursor += 4;
            in.held_codes = true;
            return t4_line_width;
        }
        // White lines of other encoders, without fill (29 bits) or with more.
        if (white_line(in, bits, 56 - static_cast<int>(in.cursor_bit))) {
            if constexpr (Paint) {
                t4_begin_line(line);
            }
            return t4_line_width;
        }
    }
    return decode_line<Paint>(in, line);
}

// The walk's whole lines, two at a time. A line's codes hold no run of eleven 0 bits, so a
// whole line ends at the first EOL after its start, and the line after it can be decoded from
// there while this one is: each line's steps wait on their lookups one after another, and two
// lines side by side keep the core busy with both. A line is taken only by the fast steps of
// decode_line (pairs, white terminating and make-up codes, black terminating codes and black
// make-up codes with their terminating code) and only when it ends as a whole line with its
// EOL in the bits at hand, before the refill point. That is a parse of the same prefix codes,
// so t4_skip_line would give the same: 1728 pixels, the cursor just past the EOL, and
// held_codes. Anything else is left to t4_skip_line, from the line's start.
struct WalkLine {
    LineBits s;
    int pos = 0;
    enum : std::uint8_t { going, whole, left } state = going;
    unsigned end = 0;  // bit offset from the base just past the EOL, once whole

    WalkLine(const std::uint8_t* base, unsigned at) : s(base, at) {}

    // The EOL after a run that ended at pixel 1728.
    void finish(const std::uint8_t* refill_point) {
        s.refill();
        const int zeros = std::countr_zero(s.bits);
        const unsigned one = s.at() + static_cast<unsigned>(zeros);
        if (zeros >= 11 && zeros < s.count && s.base + (one >> 3) < refill_point) {
            end = one + 1;
            state = whole;
        } else {
            state = left;
        }
    }

    // One or two pairs, or a white and a black step, as decode_line takes them. The first
    // pair index is taken from the 13 bits there always are, then a refill: at least 56 bits,
    // for a pair (13), a white make-up and terminating code (17) and a black make-up and
    // terminating code (25).
    [[gnu::always_inline]] void advance(const std::uint8_t* refill_point) {
        const auto index = s.bits & low_mask<t4_pair_bits>;
        s.refill();
        std::uint32_t e = pair_table.entry[index];
        if (t4_pair_found(e)) {
            if (pos < two_pairs_from_end) {
                pos += t4_pair_white(e) + t4_pair_black(e);
                s.consume_pair(e);
                e = pair_table.entry[s.bits & low_mask<t4_pair_bits>];
                if (t4_pair_found(e)) {
                    pos += t4_pair_white(e) + t4_pair_black(e);
                    s.consume_pair(e);
                    return;
                }
            } else if (pos + t4_pair_white(e) + t4_pair_black(e) < t4_line_width) {
                pos += t4_pair_white(e) + t4_pair_black(e);
                s.consume_pair(e);
                return;
            } else {
                e = white_step_table.entry[s.bits & low_mask<t4_white_step_bits>];
            }
        }
        if ((e & t4_white_step_more) == 0) {
            pos += t4_white_step_run(e);
            s.consume_white(e);
        } else if (const int rest = white_makeup_rest(s.bits, e, pos); rest != 0) {
            s.consume_white(e);
            s.consume(rest);
        } else {
            state = left;
            return;
        }
        if (pos >= t4_line_width) {
            if (pos == t4_line_width) {
                finish(refill_point);
            } else {
                state = left;
            }
            return;
        }
        const auto black_index = s.bits & low_mask<t4_black_fast_bits>;
        const int black_run = black_fast_table.run[black_index];
        if (black_run != t4_fast_other && pos + black_run < t4_line_width) [[likely]] {
            pos += black_run;
            s.consume(black_fast_table.length[black_index]);
            return;
        }
        int run = 0;
        const int length = black_long(s.bits, run);
        if (length == 0 || pos + run > t4_line_width) {
            state = left;
            return;
        }
        pos += run;
        // Up to 55 bits in all: refilled, so that the next pair index taken before the refill
        // is whole, as in decode_line.
        s.consume(length);
        s.refill();
        if (pos == t4_line_width) {
            finish(refill_point);
        }
    }
};

// The bit offset from `base` just past the first EOL (eleven 0 bits or more, then a 1) at or
// after bit `at`, when its 1 bit lies in a byte before `limit`; false otherwise, or when the 0
// bits run on past the 57 bits from where they begin.
inline bool next_eol_end(const std::uint8_t* base, unsigned at, const std::uint8_t* limit,
                         unsigned& end) {
    for (unsigned step = 0;; at += step) {
        if (base + (at >> 3) >= limit) {
            return false;
        }
        // At least 57 bits; bit i of `z` is set where eleven 0 bits begin, for i up to 46.
        const std::uint64_t w = window(base, at);
        std::uint64_t z = ~w;
        z &= z >> 1;
        z &= z >> 2;
        z &= z >> 4;
        z &= z >> 3;
        z &= low_mask<47>;
        step = 47;
        if (z != 0) {
            const int zeros_at = std::countr_zero(z);
            const int one = zeros_at + std::countr_zero(w >> zeros_at);
            if (one < 57) {
                if (base + ((at + static_cast<unsigned>(one)) >> 3) >= limit) {
                    return false;
                }
                end = at + static_cast<unsigned>(one) + 1;
                return true;
            }
            if (zeros_at == 0) {
                return false;
            }
            // The 1 bit lies past the bits at hand: again from where the 0 bits begin.
            step = static_cast<unsigned>(zeros_at);
        }
    }
}

}  // namespace

int t4_skip_whole_lines(T4Input& in, bool& window_dependent) {
    int lines = 0;
    bool dependent = false;
    auto take = [&](unsigned from, unsigned end) {
        ++lines;
        dependent = dependent || (end >> 3) - (from >> 3) >= t4_window_independent_bytes;
    };
    // A line at the refill point or past it is left to t4_skip_line, which loads first.
    while (in.cursor < in.refill_point) {
        const std::uint8_t* const base = in.cursor;
        const unsigned start = static_cast<unsigned>(in.cursor_bit);
        // White lines in 32 bits, as decode_next_line takes them.
        if (base + 4 < in.refill_point &&
            (window(base, start) & low_mask<32>) == t4_white_line_32) {
            ++lines;
            in.cursor += 4;
            continue;
        }
        unsigned second_start = 0;
        const bool two = next_eol_end(base, start, in.refill_point, second_start);
        WalkLine first(base, start);
        WalkLine second(base, two ? second_start : start);
        if (two) {
            while (first.state == WalkLine::going && second.state == WalkLine::going) {
                first.advance(in.refill_point);
                second.advance(in.refill_point);
            }
        }
        while (first.state == WalkLine::going) {
            first.advance(in.refill_point);
        }
        if (first.state != WalkLine::whole) {
            break;
        }
        take(start, first.end);
        unsigned end = first.end;
        if (two && first.end == second_start) {
            while (second.state == WalkLine::going) {
                second.advance(in.refill_point);
            }
            if (second.state == WalkLine::whole) {
                take(second_start, second.end);
                end = second.end;
            }
        }
        in.cursor += end >> 3;
        in.cursor_bit = static_cast<std::int16_t>(end & 7);
    }
    if (lines != 0) {
        in.held_codes = true;
        window_dependent = window_dependent || dependent;
    }
    return lines;
}

int t4_decode_line(T4Input& in, std::uint8_t* line) {
    return decode_next_line<true>(in, line);
}

int t4_skip_line(T4Input& in) {
    return decode_next_line<false>(in, nullptr);
}

int t4_decode_line(std::uint8_t* line) {
    return decode_next_line<true>(t4_input_state(), line);
}

int t4_skip_line() {
    return decode_next_line<false>(t4_input_state(), nullptr);
}

bool t4_line_held_codes() {
    return t4_input_state().held_codes;
}
