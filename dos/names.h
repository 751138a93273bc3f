// The file system as a DOS program sees it: names are found without regard to ASCII case.
//
// A path is resolved one component at a time: the exact name when it exists, otherwise the
// entry of that directory whose name equals it without regard to ASCII case (Shift-JIS aware:
// the second byte of a double-byte character is never folded); when several qualify, the first
// in byte order.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace dos {

// Shift-JIS lead byte: 0x81-0x9F or 0xE0-0xFC begins a double-byte character.
constexpr bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Replaces every byte of a NUL-terminated text that is a character by itself with
// rewrite(byte), stepping over double-byte characters, whose second byte is never a letter or a
// separator. A lead byte right before the NUL is left alone.
template <typename Rewrite>
void rewrite_single_bytes(char* text, Rewrite rewrite) {
    for (char* p = text; *p != '\0'; ++p) {
        if (is_sjis_lead(static_cast<unsigned char>(*p))) {
            if (p[1] == '\0') {
                return;
            }
            ++p;
            continue;
        }
        *p = rewrite(*p);
    }
}

// The path under which `path` exists, resolved as above; when some component cannot be found,
// the path as given. With `creating`, the last component is kept as given (a new file is made
// with the name the user typed) and only the directories above it are resolved, unless the
// whole path already resolves to an existing entry.
std::string resolve_path(const std::string& path, bool creating = false);

// fopen through resolve_path; a mode that can create ("w", "a", "+") resolves for creating.
std::FILE* open_stream(const std::string& name, const char* mode);

// open(2) through resolve_path; with O_CREAT in the flags it resolves for creating. Returns the
// descriptor, or -1 with errno set.
int open_handle(const std::string& name, int flags, mode_t mode = 0666);

}  // namespace dos
