// The pattern compiler (text to byte-code with star bounds) and the matcher (byte-code against a
// name, with a memory of failed tries). Its external interface is match.h.
#include "match/match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/names.h"

namespace {

// The largest value a one-byte field (class length, alternative length, lower bound) holds, and
// the upper bound that stands for "no bound".
constexpr int byte_field_max = 0xFF;
constexpr std::uint8_t unbounded = 0xFF;

// The most 32-bit words of memory one call of match may use (16 MiB).
constexpr std::size_t memory_words_max = std::size_t{1} << 22;

// Steps of the last call of match, for match_step_count.
std::uint64_t last_steps = 0;

bool is_lead(std::uint8_t c) {
    return dos::is_sjis_lead(c);
}

int char_size(std::uint16_t value) {
    return value < 0x100 ? 1 : 2;
}

// The character at `position` (two bytes when the first is a lead byte); moves past it. The
// caller makes sure that a lead byte is not followed by the string's NUL.
std::uint16_t read_char(const std::uint8_t*& position) {
    std::uint16_t value = *position++;
    if (is_lead(static_cast<std::uint8_t>(value))) {
        value = static_cast<std::uint16_t>(value << 8 | *position++);
    }
    return value;
}

// As read_char, but a backslash that is not the last byte first steps over itself.
std::uint16_t read_pattern_char(const std::uint8_t*& position) {
    if (*position == '\\' && position[1] != 0) {
        ++position;
    }
    return read_char(position);
}

// Stores a value below 0x100 as one byte and any other as two, high byte first; returns 1 or 2.
int put_char(std::uint16_t value, std::uint8_t* out) {
    if (value < 0x100) {
        out[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    out[0] = static_cast<std::uint8_t>(value >> 8);
    out[1] = static_cast<std::uint8_t>(value & 0xFF);
    return 2;
}

// read_pattern_char, refusing a lead byte whose second byte would be the pattern's NUL: reading
// on would leave the pattern, and a literal or pair must never hold a lead byte followed by 00.
bool read_member(const std::uint8_t*& position, std::uint16_t& value) {
    const std::uint8_t* p = position;
    if (*p == '\\' && p[1] != 0) {
        ++p;
    }
    if (is_lead(*p) && p[1] == 0) {
        return false;
    }
    value = read_pattern_char(position);
    return true;
}

const char* as_text(const std::uint8_t* p) {
    return reinterpret_cast<const char*>(p);
}

// Writes the end record 01 00 and leaves `out` on its 00, where an enclosing alternation puts the
// next length byte or the byte that closes its list.
const char* end_sequence(const std::uint8_t* p, std::uint8_t*& out, const std::uint8_t* out_end) {
    if (out_end - out < 2) {
        return nullptr;
    }
    out[0] = static_cast<std::uint8_t>(Opcode::end);
    out[1] = 0x00;
    ++out;
    return as_text(p);
}

// The compiled records of a class, from the byte after "[" (or "[^"); `record` is its opcode.
const std::uint8_t* compile_class(const std::uint8_t* p, std::uint8_t* record, std::uint8_t*& out,
                                  const std::uint8_t* out_end) {
    std::uint8_t* pairs = record + 2;
    for (;;) {
        if (*p == ']') {
            ++p;
            break;
        }
        if (*p == 0) {
            return nullptr;  // no "]" before the end
        }
        std::uint16_t low = 0;
        if (!read_member(p, low)) {
            return nullptr;
        }
        std::uint16_t high = low;
        if (*p == '-') {
            const std::uint8_t* dash = p++;
            // At the end of the pattern the high end reads as 0, below every member.
            std::uint16_t read = 0;
            if (*p != 0 && !read_member(p, read)) {
                return nullptr;
            }
            high = read;
            if (low > high) {
                p = dash;  // the "-" is a member of its own, read on the next turn
                high = low;
            }
        }
        const int bytes = char_size(low) + char_size(high);
        if ((out - pairs) + bytes > byte_field_max - 1 || out_end - out < bytes) {
            return nullptr;
        }
        out += put_char(low, out);
        out += put_char(high, out);
    }
    record[1] = static_cast<std::uint8_t>(1 + (out - pairs));
    return p;
}

// Compiles the token sequence at `pattern` into the bytes from `out` on, never writing at or past
// `out_end`, and adds the fewest and the most characters it takes to `minimum` and `maximum`.
// `inside_braces` makes "," and "}" end the sequence. Returns the position of the byte that ended
// it (NUL, "," or "}", not consumed), or nullptr when malformed or out of room; on success `out`
// has moved onto the 00 byte of the end record written.
//
// Each token writes its record, compiles the rest of its sequence right behind it, and only then
// adds its own lengths: so when the rest of a star returns, the counters hold exactly the lengths
// of what follows the star. The counters are ints: sums of lengths may pass 32767 in long
// patterns, and any maximum from 255 up means "unbounded" anyway.
const char* compile_sequence(const char* pattern, std::uint8_t*& out, const std::uint8_t* out_end,
                             bool inside_braces, int& minimum, int& maximum) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pattern);
    const std::uint8_t c = *p;
    if (c == 0 || (inside_braces && (c == ',' || c == '}'))) {
        return end_sequence(p, out, out_end);
    }
    int own = 1;  // the characters the record itself takes, at least and at most
    switch (c) {
        case '*': {
            if (out_end - out < 3) {
                return nullptr;
            }
            std::uint8_t* record = out;
            record[0] = static_cast<std::uint8_t>(Opcode::star);
            out += 3;
            const char* r =
                compile_sequence(as_text(p + 1), out, out_end, inside_braces, minimum, maximum);
            if (r == nullptr || minimum + 1 > byte_field_max) {
                return nullptr;
            }
            record[1] = static_cast<std::uint8_t>(minimum + 1);
            record[2] = (inside_braces || maximum >= 255) ? unbounded
                                                          : static_cast<std::uint8_t>(maximum + 1);
            maximum = 255;
            return r;
        }
        case '?':
            if (out_end - out < 1) {
                return nullptr;
            }
            *out++ = static_cast<std::uint8_t>(Opcode::any);
            ++p;
            break;
        case '[': {
            if (out_end - out < 2) {
                return nullptr;
            }
            std::uint8_t* record = out;
            record[0] = static_cast<std::uint8_t>(Opcode::char_class);
            ++p;
            if (*p == '^') {
                record[0] = static_cast<std::uint8_t>(Opcode::negated_class);
                ++p;
            }
            out += 2;
            p = compile_class(p, record, out, out_end);
            if (p == nullptr) {
                return nullptr;
            }
            break;
        }
        case '{': {
            if (out_end - out < 2) {
                return nullptr;
            }
            out[0] = static_cast<std::uint8_t>(Opcode::alternation);
            std::uint8_t* length = out + 1;
            int own_minimum = 255;
            int own_maximum = 0;
            for (;;) {
                ++p;  // over the "{" or ","
                int alt_minimum = 0;
                int alt_maximum = 0;
                std::uint8_t* alt = length + 1;
                // The alternative's bytes up to its end record's 00 must leave L <= 255.
                const std::uint8_t* alt_end = out_end - length > 256 ? length + 256 : out_end;
                const char* r =
                    compile_sequence(as_text(p), alt, alt_end, true, alt_minimum, alt_maximum);
                if (r == nullptr || *r == 0) {
                    return nullptr;
                }
                own_minimum = std::min(own_minimum, alt_minimum);
                own_maximum = std::max(own_maximum, alt_maximum);
                *length = static_cast<std::uint8_t>(alt - length);
                length = alt;  // over the 00 of the alternative's end record
                p = reinterpret_cast<const std::uint8_t*>(r);
                if (*p == '}') {
                    ++p;
                    *length = static_cast<std::uint8_t>(Opcode::end);
                    out = length + 1;
                    break;
                }
            }
            const char* r =
                compile_sequence(as_text(p), out, out_end, inside_braces, minimum, maximum);
            if (r != nullptr) {
                minimum += own_minimum;
                maximum += own_maximum;
            }
            return r;
        }
        default: {
            std::uint16_t value = 0;
            if (!read_member(p, value)) {
                return nullptr;
            }
            if (out_end - out < 1 + char_size(value)) {
                return nullptr;
            }
            *out++ = static_cast<std::uint8_t>(Opcode::literal);
            out += put_char(value, out);
            break;
        }
    }
    const char* r = compile_sequence(as_text(p), out, out_end, inside_braces, minimum, maximum);
    if (r != nullptr) {
        minimum += own;
        maximum += own;
    }
    return r;
}

}  // namespace

int compile_pattern(const char* pattern, std::uint8_t* buffer, std::size_t size) {
    if (std::strlen(pattern) > max_pattern_length) {
        return 0;
    }
    int minimum = 0;
    int maximum = 0;
    std::uint8_t* out = buffer;
    return compile_sequence(pattern, out, buffer + size, false, minimum, maximum) != nullptr ? 1
                                                                                             : 0;
}

namespace {

// One top-level call of match. A call of walk on a record and a name position always gives the
// same answer, so `failed` holds one bit per (record offset, name position) pair known to fail,
// and no such pair is worked out twice. `tried` holds one word per record offset: for a star, how
// many of the step-back positions (counted from the end of the name) are known to fail as
// starts of its rest; for the end of an alternative, where its alternation's list ends.
struct Walk {
    const std::uint8_t* pattern = nullptr;
    const std::uint8_t* name = nullptr;
    std::size_t length = 0;  // bytes of the name before its NUL
    std::size_t span = 0;    // bytes of compiled pattern under the memory; 0 = none
    std::uint32_t* failed = nullptr;
    std::uint32_t* tried = nullptr;
    // The positions a star steps back through, from the end of the name (each step one
    // character, two bytes when the byte before the new position is a lead byte), and for each
    // name position how many of them lie after it. Built when a star is first reached.
    std::uint32_t* back = nullptr;
    std::uint32_t* after = nullptr;
    bool back_ready = false;
    bool panicked = false;
    std::uint64_t steps = 0;
};

int walk(Walk& w, const std::uint8_t* record, std::size_t position);

// A memory hit counted as a visit, without the call: the tries of a star are most of them.
bool known_failed(Walk& w, const std::uint8_t* record, std::size_t position) {
    const std::size_t offset = static_cast<std::size_t>(record - w.pattern);
    if (offset >= w.span) {
        return false;
    }
    const std::size_t bit = offset * (w.length + 1) + position;
    if (w.failed[bit / 32] & (std::uint32_t{1} << (bit % 32))) {
        ++w.steps;
        return true;
    }
    return false;
}

int panic(Walk& w) {
    if (!w.panicked) {
        std::fputs("match: panic!\n", stderr);
        w.panicked = true;
    }
    return 0;
}

void prepare_back(Walk& w) {
    std::size_t q = w.length;
    std::size_t count = 0;
    w.back[count++] = static_cast<std::uint32_t>(q);
    while (q > 0) {
        --q;
        if (q > 0 && is_lead(w.name[q - 1])) {
            --q;
        }
        w.back[count++] = static_cast<std::uint32_t>(q);
    }
    std::size_t j = count;
    for (std::size_t p = 0; p <= w.length; ++p) {
        while (j > 0 && w.back[j - 1] <= p) {
            --j;
        }
        w.after[p] = static_cast<std::uint32_t>(j);
    }
    w.back_ready = true;
}

// A star at `position` gives the rest of its sequence the step-back positions after `position`,
// the n-th of them (from 0) with count n + 1, and then `position` itself with the next count;
// only counts in [lower, upper] are tried (upper 255: no bound). The step-back sequence is the
// same for every start position, so the tries known to fail are skipped without a visit.
int match_star(Walk& w, const std::uint8_t* record, std::size_t position, bool remembered) {
    const std::uint32_t lower = record[1];
    const std::uint32_t upper = record[2];
    const bool bounded = upper != unbounded;
    const std::uint8_t* rest = record + 3;
    if (w.back == nullptr) {
        // Out of the memory's reach (only in a damaged pattern): the plain loop.
        std::size_t q = w.length;
        for (std::uint32_t count = 1; q + 1 > position && (!bounded || count <= upper); ++count) {
            if (count >= lower && walk(w, rest, q)) {
                return 1;
            }
            if (q == position) {
                break;
            }
            --q;
            if (q > position && is_lead(w.name[q - 1])) {
                --q;
            }
        }
        return 0;
    }
    if (!w.back_ready) {
        prepare_back(w);
    }
    std::uint32_t local = 0;
    std::uint32_t& known = remembered ? w.tried[record - w.pattern] : local;
    const std::uint32_t tries = w.after[position];
    std::uint32_t limit = bounded ? std::min(tries, upper) : tries;
    for (std::uint32_t n = std::max(known, lower > 0 ? lower - 1 : 0); n < limit; ++n) {
        if (!known_failed(w, rest, w.back[n]) && walk(w, rest, w.back[n])) {
            return 1;
        }
        known = std::max(known, n + 1);
    }
    const std::uint32_t count = tries + 1;
    if (count >= lower && (!bounded || count <= upper)) {
        return known_failed(w, rest, position) ? 0 : walk(w, rest, position);
    }
    return 0;
}

int match_class(Walk& w, const std::uint8_t* record, std::size_t position) {
    const std::uint8_t* s = w.name + position;
    if (*s == 0 || (is_lead(*s) && s[1] == 0)) {
        return 0;
    }
    const std::uint16_t value = read_char(s);
    const std::size_t next_position = static_cast<std::size_t>(s - w.name);
    const bool negated = record[0] == static_cast<std::uint8_t>(Opcode::negated_class);
    const std::uint8_t* next = record + 1 + record[1];
    const std::uint8_t* pair = record + 2;
    while (pair < next) {
        const std::uint16_t low = read_char(pair);
        const std::uint16_t high = read_char(pair);
        if (low <= value && value <= high) {
            return negated ? 0 : walk(w, next, next_position);
        }
    }
    return negated ? walk(w, next, next_position) : 0;
}

int step(Walk& w, const std::uint8_t* record, std::size_t position, bool remembered) {
    const std::uint8_t* s = w.name + position;
    switch (static_cast<Opcode>(record[0])) {
        case Opcode::end: {
            if (record[1] == 0x00) {
                return *s == 0 ? 1 : 0;
            }
            // The end of an alternative: carry on after the list of alternatives. Where the
            // list ends is kept per end record (offset + 1 in `tried`, which stars alone use
            // otherwise), as an alternation of many alternatives is reached at many positions.
            std::uint32_t* after_list = remembered ? &w.tried[record - w.pattern] : nullptr;
            if (after_list != nullptr && *after_list != 0) {
                return walk(w, w.pattern + *after_list - 1, position);
            }
            const std::uint8_t* p = record + 1;
            while (*p != static_cast<std::uint8_t>(Opcode::end)) {
                if (*p == 0) {
                    return panic(w);
                }
                p += *p;
            }
            if (after_list != nullptr) {
                *after_list = static_cast<std::uint32_t>(p + 1 - w.pattern) + 1;
            }
            return walk(w, p + 1, position);
        }
        case Opcode::literal: {
            const std::uint8_t c = record[1];
            if (c == 0 || (is_lead(c) && record[2] == 0)) {
                return panic(w);  // would compare past the name's NUL
            }
            if (*s != c) {
                return 0;
            }
            if (!is_lead(c)) {
                return walk(w, record + 2, position + 1);
            }
            if (s[1] != record[2]) {
                return 0;
            }
            return walk(w, record + 3, position + 2);
        }
        case Opcode::any: {
            std::size_t t = position;
            if (is_lead(w.name[t])) {
                ++t;
            }
            if (w.name[t] == 0) {
                return 0;
            }
            return walk(w, record + 1, t + 1);
        }
        case Opcode::char_class:
        case Opcode::negated_class:
            return match_class(w, record, position);
        case Opcode::alternation: {
            const std::uint8_t* p = record + 1;
            while (*p != static_cast<std::uint8_t>(Opcode::end)) {
                if (*p == 0) {
                    return panic(w);
                }
                if (walk(w, p + 1, position)) {
                    return 1;
                }
                p += *p;
            }
            return 0;
        }
        case Opcode::star:
            return match_star(w, record, position, remembered);
    }
    return panic(w);
}

// match of the records from `record` on against the name from `position` on.
int walk(Walk& w, const std::uint8_t* record, std::size_t position) {
    ++w.steps;
    const std::size_t offset = static_cast<std::size_t>(record - w.pattern);
    const bool remembered = offset < w.span;
    std::size_t bit = 0;
    if (remembered) {
        bit = offset * (w.length + 1) + position;
        if (w.failed[bit / 32] & (std::uint32_t{1} << (bit % 32))) {
            return 0;
        }
    }
    const int result = step(w, record, position, remembered);
    if (result == 0 && remembered) {
        w.failed[bit / 32] |= std::uint32_t{1} << (bit % 32);
    }
    return result;
}

// The bytes of the compiled pattern up to its end record, found along its top-level records,
// and whether it holds a star or an alternation, the only records that can lead the walk to
// the same pair twice. A damaged pattern ends the span at the damage.
std::size_t compiled_span(const std::uint8_t* compiled, bool& branching) {
    const std::uint8_t* r = compiled;
    branching = false;
    for (;;) {
        switch (static_cast<Opcode>(*r)) {
            case Opcode::end:
                return static_cast<std::size_t>(r - compiled) + (r[1] == 0 ? 2 : 0);
            case Opcode::literal:
                r += is_lead(r[1]) ? 3 : 2;
                break;
            case Opcode::any:
                r += 1;
                break;
            case Opcode::star:
                branching = true;
                r += 3;
                break;
            case Opcode::char_class:
            case Opcode::negated_class:
                r += 1 + r[1];
                break;
            case Opcode::alternation: {
                branching = true;
                const std::uint8_t* p = r + 1;
                while (*p != static_cast<std::uint8_t>(Opcode::end)) {
                    if (*p == 0) {
                        return static_cast<std::size_t>(r - compiled);
                    }
                    p += *p;
                }
                r = p + 1;
                break;
            }
            default:
                return static_cast<std::size_t>(r - compiled);
        }
    }
}

}  // namespace

int match(const std::uint8_t* compiled, const char* name) {
    Walk w;
    w.pattern = compiled;
    w.name = reinterpret_cast<const std::uint8_t*>(name);
    w.length = std::strlen(name);
    bool branching = false;
    const std::size_t span = compiled_span(compiled, branching);
    // One scratch area per thread, grown as needed and reused: the memory costs no allocation
    // once it has grown to the largest pattern and name seen.
    thread_local std::vector<std::uint32_t> scratch;
    const std::size_t positions = w.length + 1;
    const std::size_t failed_words = (span * positions + 31) / 32;
    const std::size_t needed = failed_words + span + 2 * positions;
    // File names have at most 255 bytes and patterns at most max_pattern_length, which needs
    // about 400 KiB; only a caller's far longer name goes without the memory (same answers).
    if (branching && needed <= memory_words_max) {
        if (scratch.size() < needed) {
            scratch.resize(needed);
        }
        std::fill_n(scratch.begin(), failed_words + span, 0u);
        w.span = span;
        w.failed = scratch.data();
        w.tried = w.failed + failed_words;
        w.back = w.tried + span;
        w.after = w.back + positions;
    }
    const int result = walk(w, compiled, 0);
    last_steps = w.steps;
    return result;
}

std::uint64_t match_step_count() {
    return last_steps;
}
