// Case-insensitive resolution of paths, for opens and existence probes.
#include "dos/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace dos {

namespace {

unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool has_letter(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (is_sjis_lead(c) && i + 1 < s.size()) {
            ++i;
            continue;
        }
        if (fold(c) != c || (c >= 'a' && c <= 'z')) {
            return true;
        }
    }
    return false;
}

// The entry of `dir` that equals `name` without regard to case, the first in byte order;
// empty when none does.
std::string find_nocase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
        return {};
    }
    std::string best;
    while (const struct dirent* e = ::readdir(d)) {
        if (names_equal_nocase(e->d_name, name.c_str()) &&
            (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0)) {
            best = e->d_name;
        }
    }
    ::closedir(d);
    return best;
}

}  // namespace

bool names_equal_nocase(const char* a, const char* b) {
    for (;;) {
        auto ca = static_cast<unsigned char>(*a);
        auto cb = static_cast<unsigned char>(*b);
        if (ca == 0 || cb == 0) {
            return ca == cb;
        }
        if (is_sjis_lead(ca) && a[1] != '\0') {
            // The pair must match byte for byte: its second byte is no letter.
            if (ca != cb || a[1] != b[1]) {
                return false;
            }
            a += 2;
            b += 2;
            continue;
        }
        if (fold(ca) != fold(cb)) {
            return false;
        }
        ++a;
        ++b;
    }
}

std::string resolve_path(const std::string& path, bool creating) {
    if (path.empty() || exists(path)) {
        return path;
    }
    // Split into components, keeping the separators' positions.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string resolved;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        std::string dir = resolved;
        if (i > 0) {
            resolved += '/';
        }
        if (part.empty() || part == "." || part == "..") {
            resolved += part;
            continue;
        }
        std::string candidate = resolved + part;
        if (exists(candidate) || !has_letter(part)) {
            resolved = candidate;
            continue;
        }
        std::string found = find_nocase(i == 0 ? std::string(".") : dir.empty() ? "/" : dir, part);
        if (found.empty()) {
            if (last && creating) {
                resolved = candidate;
                continue;
            }
            return path;
        }
        resolved += found;
    }
    return resolved;
}

std::FILE* open_stream(const std::string& name, const char* mode) {
    bool creating = std::strpbrk(mode, "wa+") != nullptr;
    return std::fopen(resolve_path(name, creating).c_str(), mode);
}

}  // namespace dos
