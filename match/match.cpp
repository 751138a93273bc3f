// The matcher: compiled byte-code against a name, with a memory of failed tries. Its external
// interface is match.h.
#include "match/match.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "match/match_chars.h"

using match_internal::is_lead;
using match_internal::read_char;
using match_internal::unbounded;

namespace {

// The most 32-bit words of memory one call of match may use (16 MiB).
constexpr std::size_t memory_words_max = std::size_t{1} << 22;

// Steps of the last call of match, for match_step_count.
std::uint64_t last_steps = 0;

}  // namespace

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
