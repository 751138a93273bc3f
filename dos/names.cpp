// Case-insensitive resolution of paths, for opens and existence probes.
#include "dos/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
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
struct IndexedName {
    std::string first;     // the first in byte order of the names filed under one key
    bool several = false;  // more than one name is filed under it
};

struct DirectoryIndex {
    struct timespec modified {};
    std::unordered_map<std::string, IndexedName> names;  // by folded name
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
        auto [it, added] = index.names.try_emplace(fold_name(name), IndexedName{name});
        if (!added) {
            it->second.several = true;
            if (name < it->second.first) {
                it->second.first = name;
            }
        }
    }
    ::closedir(d);
    return true;
}

// The entries of `dir` that equal `name` without regard to case; null when none does. Valid
// until the next call.
const IndexedName* find_nocase(const std::string& dir, const std::string& name) {
    auto& indexes = directory_indexes();
    auto it = indexes.find(dir);
    if (it == indexes.end()) {
        DirectoryIndex index;
        if (!read_index(dir, index)) {
            return nullptr;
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
            return nullptr;
        }
        found = it->second.names.find(key);
        if (found == it->second.names.end()) {
            return nullptr;
        }
    }
    return &found->second;
}

// resolve_path, told whether the whole path is already known not to exist as given.
std::string resolve(const std::string& path, bool creating, bool known_missing) {
    if (path.empty() || (!known_missing && exists(path))) {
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
    bool as_given = true;  // resolved so far is the path's own beginning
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
        // The last component, with everything before it as given, is the whole path, which is
        // known to be missing: the directory's index can tell the rest.
        const bool whole_missing = last && as_given && known_missing;
        if (!whole_missing && exists(candidate)) {
            resolved = candidate;
            continue;
        }
        const IndexedName* found =
            find_nocase(i == 0 ? std::string(".") : dir.empty() ? "/" : dir, part);
        if (found == nullptr) {
            if (last && creating) {
                resolved = candidate;
                continue;
            }
            return path;
        }
        // The name as given may still be there when it does not open (a link that leads
        // nowhere); then it is the one, as it always is when it exists.
        if (whole_missing && found->several && exists(candidate)) {
            resolved = candidate;
            continue;
        }
        as_given = as_given && found->first == part;
        resolved += found->first;
    }
    return resolved;
}

}  // namespace

std::string resolve_path(const std::string& path, bool creating) {
    return resolve(path, creating, false);
}

namespace {

// Opens through `open`, which takes a path and gives a result or a failure (`failed`): the
// name as given first, since most names are found that way, and without regard to case only
// when that fails. A path that opens as given is what resolution would have returned.
template <typename Open, typename Failed>
auto open_resolved(const std::string& name, bool creating, Open open, Failed failed) {
    if (creating) {
        return open(resolve_path(name, true));
    }
    auto result = open(name);
    if (!failed(result)) {
        return result;
    }
    const int error = errno;
    const std::string resolved = resolve(name, false, error == ENOENT);
    if (resolved == name) {
        errno = error;
        return result;
    }
    return open(resolved);
}

}  // namespace

std::FILE* open_stream(const std::string& name, const char* mode) {
    return open_resolved(
        name, std::strpbrk(mode, "wa+") != nullptr,
        [mode](const std::string& path) { return std::fopen(path.c_str(), mode); },
        [](std::FILE* stream) { return stream == nullptr; });
}

int open_handle(const std::string& name, int flags, mode_t mode) {
    return open_resolved(
        name, (flags & O_CREAT) != 0,
        [flags, mode](const std::string& path) { return ::open(path.c_str(), flags, mode); },
        [](int fd) { return fd < 0; });
}

}  // namespace dos
