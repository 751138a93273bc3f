// Wildcard patterns: a compiler from pattern text to a small byte-code, and a matcher that tests
// whole names against it. Both read Shift-JIS: a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte
// after it form one double-byte character, whose second byte is never special.
//
// Pattern syntax (bytes below 0x80 only, and only where a character starts):
//   *        any run of characters, the empty run included
//   ?        exactly one character
//   [...]    one character of a set of members and ranges up to the next "]"; "[^...]" negates.
//            "]" closes the class wherever a member would start, so "[]" is an empty class.
//            "a-z" is a range; when its high end is below its low end, or at the end of the
//            pattern, the "-" falls back to being a member of its own ("[a-]" holds a and -).
//   {a,b}    alternation; alternatives may be empty and alternations nest. "," and "}" are
//            ordinary characters outside braces.
//   \c       c taken literally, in and out of classes; a backslash at the very end is literal.
// No case is folded: callers fold names and patterns themselves.
//
// Compiled form: records, each an opcode byte (Opcode) and its operands; the whole pattern ends
// with the end record 01 00. Character values are the byte for single-byte characters and
// lead * 256 + second byte for double-byte ones, stored high byte first.
//   2E c [c2]        literal character
//   3F               any one character
//   2A lo up         star; lo = 1 + the fewest characters the rest of its sequence takes,
//                    up = 1 + the most it takes, or 255 when that is unbounded (always 255 for a
//                    star inside braces). The matcher tries only rest lengths in [lo-1, up-1].
//   5B N pairs       class: N = 1 + the bytes of the (low, high) pairs that follow
//   5E N pairs       negated class, same layout
//   7B {L recs 01} 01  alternation: each alternative is a length byte L (1 + the bytes of its
//                    records and its end byte 01), then those bytes; a lone 01 closes the list
//   01 00            end of the pattern; 01 alone ends an alternative
// Example: "*.*" compiles to 2A 02 FF  2E 2E  2A 01 01  01 00.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Opcode : std::uint8_t {
    end = 0x01,            // end of the pattern (then 00), or of one alternative
    star = 0x2A,           // "*": lower bound, upper bound
    literal = 0x2E,        // one character, one or two bytes
    any = 0x3F,            // "?"
    char_class = 0x5B,     // "[...]": length byte, pairs
    negated_class = 0x5E,  // "[^...]": length byte, pairs
    alternation = 0x7B,    // "{...}": alternatives, each with its length byte, then 01
};

// Patterns longer than this are rejected: the compiler and the matcher recurse once per token,
// and no Linux path, hence no name it could be matched against, is longer.
inline constexpr std::size_t max_pattern_length = 4096;

// Returns 1 when the pattern is well formed, with its compiled form in `buffer`; 0 when it is
// malformed (an unclosed class or alternation, a lead byte with no second byte), longer than
// max_pattern_length, or when its compiled form would overflow a one-byte field (a class length,
// an alternative length, a star's lower bound) or `size` bytes. After 0 the buffer holds a partial
// form that must not be matched. size >= 3 * strlen(pattern) + 2 always fits. Prints nothing.
int compile_pattern(const char* pattern, std::uint8_t* buffer, std::size_t size);

// 1 when the whole NUL-terminated name matches the compiled pattern, else 0. Reads nothing past
// the name's NUL nor past the pattern's end record. A damaged compiled pattern (an unknown
// opcode on the path walked) prints "match: panic!\n" on stderr, once per call; that branch of
// the walk does not match. The work is bounded by records x name positions x star window: a
// (record, name position) pair that failed is never tried again within one call.
int match(const std::uint8_t* compiled, const char* name);

// The number of record visits (memory hits included) that the last call of match made; for
// tests that bound adversarial cases by work rather than by time.
std::uint64_t match_step_count();
