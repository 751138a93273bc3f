// Case-insensitive resolution of paths, for opens and existence probes.
#include "dos/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace dos {

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The key under which a name is filed: ASCII letters folded, double-byte characters kept.
std::string fold_name(const std::string& name) {
    std::string key = name;
    rewrite_single_bytes(key.data(), fold);
    return key;
}

// Each directory that needed a search without regard to case is read once: joining many files
// whose names differ from the typed ones only by case then costs one read of the directory,
// not one per file. An index is read again when the directory has changed since.
struct DirectoryIndex {
    struct timespec modified {};
    std::unordered_map<std::string, std::string> names;  // folded name -> first in byte order
};

std::unordered_map<std::string, DirectoryIndex>& directory_indexes() {
    static std::unordered_map<std::string, DirectoryIndex> indexes;
    return indexes;
}

bool read_index(const std::string& dir, DirectoryIndex& index) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return false;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    index.modified = st.st_mtim;
    index.names.clear();
    while (const struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        auto [it, added] = index.names.try_emplace(fold_name(name), name);
        if (!added && name < it->second) {
            it->second = name;
        }
    }
    ::closedir(d);
    return true;
}

// The entry of `dir` that equals `name` without regard to case, the first in byte order;
// empty when none does.
std::string find_nocase(const std::string& dir, const std::string& name) {
    auto& indexes = directory_indexes();
    auto it = indexes.find(dir);
    if (it == indexes.end()) {
        DirectoryIndex index;
        if (!read_index(dir, index)) {
            return {};
        }
        it = indexes.emplace(dir, std::move(index)).first;
    }
    const std::string key = fold_name(name);
    auto found = it->second.names.find(key);
    if (found == it->second.names.end()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 ||
            (st.st_mtim.tv_sec == it->second.modified.tv_sec &&
             st.st_mtim.tv_nsec == it->second.modified.tv_nsec) ||
            !read_index(dir, it->second)) {
            return {};
        }
        found = it->second.names.find(key);
        if (found == it->second.names.end()) {
            return {};
        }
    }
    return found->second;
}

}  // namespace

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
        if (exists(candidate)) {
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
