// libFuzzer target for the pattern compiler and matcher. The input is a pattern, a NUL, and a
// name (up to a further NUL, if any). Pattern, name and compiled form each sit in a heap block of
// exactly their size, so that AddressSanitizer sees any read past them. The compiled form must
// come out the same in any buffer that holds it, and the matcher must give the same answer every
// time, also after a call on another name has reused its memory. Short patterns and names are
// also compared with the plain backtracking matcher of match_reference.h.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "match/match.h"
#include "match_reference.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// A NUL-terminated copy of `length` bytes in a block of exactly length + 1 bytes.
std::unique_ptr<char[]> exact_copy(const std::uint8_t* data, std::size_t length) {
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), data, length);
    copy[length] = 0;
    return copy;
}

// Within these sizes no one-byte field can overflow, and the reference, whose work grows with
// the product of its star windows, stays fast.
constexpr std::size_t reference_pattern_max = 24;
constexpr std::size_t reference_name_max = 16;
constexpr long reference_stars_max = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t pattern_length =
        split != nullptr ? static_cast<std::size_t>(split - data) : size;
    const std::uint8_t* name_data = split != nullptr ? split + 1 : data + size;
    const std::size_t rest = static_cast<std::size_t>(data + size - name_data);
    const auto* name_end = static_cast<const std::uint8_t*>(std::memchr(name_data, 0, rest));
    const std::size_t name_length =
        name_end != nullptr ? static_cast<std::size_t>(name_end - name_data) : rest;

    const auto pattern = exact_copy(data, pattern_length);
    const auto name = exact_copy(name_data, name_length);

    // The documented room always suffices, unless the pattern is too long or a one-byte field
    // overflows; then no room does.
    const std::size_t room = 3 * pattern_length + 2;
    const auto full = std::make_unique<std::uint8_t[]>(room);
    const int compiled = compile_pattern(pattern.get(), full.get(), room);
    require(compiled == 0 || compiled == 1);
    const std::string text(pattern.get(), pattern_length);
    match_reference::Sequence tree;
    const bool short_enough = pattern_length <= reference_pattern_max;
    if (short_enough) {
        require(match_reference::Parser(text).parse(tree) == (compiled == 1));
    }
    if (compiled == 0) {
        const std::size_t more = room + 64;
        const auto larger = std::make_unique<std::uint8_t[]>(more);
        require(compile_pattern(pattern.get(), larger.get(), more) == 0);
        return 0;
    }

    // The smallest room that compiles the pattern is its compiled form's exact size.
    std::size_t low = 2;
    std::size_t high = room;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const auto trial = std::make_unique<std::uint8_t[]>(mid);
        if (compile_pattern(pattern.get(), trial.get(), mid) == 1) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    const std::size_t exact = low;
    const auto form = std::make_unique<std::uint8_t[]>(exact);
    require(compile_pattern(pattern.get(), form.get(), exact) == 1);
    require(std::memcmp(form.get(), full.get(), exact) == 0);
    require(form[exact - 2] == 0x01 && form[exact - 1] == 0x00);

    const int first = match(form.get(), name.get());
    require(first == 0 || first == 1);
    require(match(full.get(), name.get()) == first);
    if (short_enough && name_length <= reference_name_max &&
        std::count(text.begin(), text.end(), '*') <= reference_stars_max) {
        const std::string name_text(name.get(), name_length);
        require(match_reference::Reference(name_text).matches(tree) == (first == 1));
    }
    // A call on another name (the empty one, and the pattern's own text) between two calls on
    // the same name must leave nothing behind.
    const auto empty = exact_copy(data, 0);
    const int on_empty = match(form.get(), empty.get());
    require(on_empty == 0 || on_empty == 1);
    const int on_pattern = match(form.get(), pattern.get());
    require(on_pattern == 0 || on_pattern == 1);
    require(match(form.get(), name.get()) == first);
    require(match(form.get(), empty.get()) == on_empty);
    return 0;
}
