// The pattern compiler: pattern text to byte-code with star bounds (match.h gives the form).
#include <cstring>

#include "match/match.h"
#include "match/match_chars.h"

using match_internal::is_lead;
using match_internal::read_char;
using match_internal::unbounded;

namespace {

// The largest value a one-byte field (class length, alternative length, lower bound) holds.
constexpr int byte_field_max = 0xFF;

int char_size(std::uint16_t value) {
    return value < 0x100 ? 1 : 2;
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
