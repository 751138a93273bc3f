// What the pattern compiler and the matcher share: Shift-JIS characters read from text or
// byte-code, and the star's upper bound that stands for "no bound". Not part of match.h.
#pragma once

#include <cstdint>

#include "dos/names.h"

namespace match_internal {

inline bool is_lead(std::uint8_t c) {
    return dos::is_sjis_lead(c);
}

// The character at `position` (two bytes when the first is a lead byte); moves past it. The
// caller makes sure that a lead byte is not followed by the string's NUL.
inline std::uint16_t read_char(const std::uint8_t*& position) {
    std::uint16_t value = *position++;
    if (is_lead(static_cast<std::uint8_t>(value))) {
        value = static_cast<std::uint16_t>(value << 8 | *position++);
    }
    return value;
}

// A star's upper bound for "no bound".
inline constexpr std::uint8_t unbounded = 0xFF;

}  // namespace match_internal
