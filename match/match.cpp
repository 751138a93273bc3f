// Pattern compiler and matcher (work in progress).
#include "match/match.h"

int compile_pattern(const char*, std::uint8_t*, std::size_t) {
    return 0;
}
int match(const std::uint8_t*, const char*) {
    return 0;
}
std::uint64_t match_step_count() {
    return 0;
}
