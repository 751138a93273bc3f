// Case-insensitive resolution of paths, for opens and existence probes.
#include "dos/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dos/listing.h"

namespace dos {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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
        // known to be missing: the directory listing can tell the rest.
        const bool whole_missing = last && as_given && known_missing;
        if (!whole_missing && exists(candidate)) {
            resolved = candidate;
            continue;
        }
        CaselessMatch found;
        if (!find_caseless(i == 0 ? std::string(".") : dir.empty() ? "/" : dir, part, found)) {
            if (last && creating) {
                resolved = candidate;
                continue;
            }
            return path;
        }
        // The name as given may still be there when it does not open (a link that leads
        // nowhere); then it is the one, as it always is when it exists.
        if (whole_missing && found.several && exists(candidate)) {
            resolved = candidate;
            continue;
        }
        as_given = as_given && found.first == part;
        resolved += found.first;
    }
    return resolved;
}

}  // namespace

std::string resolve_path(const std::string& path, bool creating) {
    return resolve(path, creating, false);
}

namespace {

// A name whose directory was read during this run, and that the listing shows only under
// another case: the path to open then, without trying the name as given first. Such a name
// cannot have appeared as given since, other than by another program changing the directory
// at the same time, and a path that does not open is looked up the whole way after all.
bool listed_only_otherwise(const std::string& path, std::string& found) {
    const std::size_t slash = path.rfind('/');
    const std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
    if (part.empty() || part == "." || part == "..") {
        return false;
    }
    const std::string prefix =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    CaselessMatch match;
    if (!find_other_case_kept(prefix.empty() ? std::string(".") : prefix, part, match)) {
        return false;
    }
    found = prefix;
    found += match.first;
    return true;
}

// Opens through `open`, which takes a path and gives a result or a failure (`failed`): the
// name as given first, since most names are found that way, and without regard to case only
// when that fails. A path that opens as given is what resolution would have returned.
template <typename Open, typename Failed>
auto open_resolved(const std::string& name, bool creating, Open open, Failed failed) {
    if (creating) {
        return open(resolve_path(name, true));
    }
    std::string listed;
    if (listed_only_otherwise(name, listed)) {
        auto result = open(listed);
        if (!failed(result)) {
            return result;
        }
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
    result = open(resolved);
    if (!failed(result) || !drop_changed_listings()) {
        return result;
    }
    // The name was found in a directory read before it changed: look again.
    const std::string again = resolve(name, false, error == ENOENT);
    if (again == resolved) {
        return result;
    }
    if (again == name) {
        errno = error;
        return result;
    }
    return open(again);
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
