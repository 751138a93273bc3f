// The file system as a DOS program sees it: names are found without regard to ASCII case.
//
// A path is resolved one component at a time: the exact name when it exists, otherwise the
// entry of that directory whose name equals it without regard to ASCII case (Shift-JIS aware:
// the second byte of a double-byte character is never folded); when several qualify, the first
// in byte order. Only names with a letter in them can differ by case, so others cost one probe.
#pragma once

#include <cstdio>
#include <string>

namespace dos {

// Shift-JIS lead byte: 0x81-0x9F or 0xE0-0xFC begins a double-byte character.
constexpr bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Equality of two names without regard to ASCII case, stepping over double-byte characters.
bool names_equal_nocase(const char* a, const char* b);

// The path under which `path` exists, resolved as above; when some component cannot be found,
// the path as given. With `creating`, the last component is kept as given (a new file is made
// with the name the user typed) and only the directories above it are resolved, unless the
// whole path already resolves to an existing entry.
std::string resolve_path(const std::string& path, bool creating = false);

// fopen through resolve_path; a mode that can create ("w", "a", "+") resolves for creating.
std::FILE* open_stream(const std::string& name, const char* mode);

}  // namespace dos
