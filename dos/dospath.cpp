// Path split and merge with the DOS rules given in dospath.h, Shift-JIS aware.
#include "dos/dospath.h"

#include "dos/names.h"

namespace dos {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

PathSplit split_path(const char* path) {
    while (*path == ' ' || *path == '\t') {
        ++path;
    }
    PathSplit split;
    const char* rest = path;
    if (path[0] != '\0' && path[1] == ':') {
        split.drive.assign(path, 2);
        rest = path + 2;
    }
    const char* end = rest;  // one past the last separator seen
    for (const char* p = rest; *p != '\0';) {
        if (is_sjis_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            p += 2;
            continue;
        }
        if (is_separator(*p)) {
            end = p + 1;
        }
        ++p;
    }
    split.directory.assign(rest, end);
    return split;
}

std::string merge_path(const std::string& drive, const std::string& directory, const char* name,
                       const char* extension) {
    std::string path;
    if (!drive.empty()) {
        path += drive[0];
        path += ':';
    }
    if (!directory.empty()) {
        path += directory;
        // Whether the last byte is a separator of its own or the second byte of a pair.
        bool ends_in_separator = false;
        for (std::size_t i = 0; i < directory.size();) {
            bool pair =
                is_sjis_lead(static_cast<unsigned char>(directory[i])) && i + 1 < directory.size();
            ends_in_separator = !pair && is_separator(directory[i]);
            i += pair ? 2 : 1;
        }
        if (!ends_in_separator) {
            path += '\\';
        }
    }
    path += name;
    if (extension[0] != '\0') {
        if (extension[0] != '.') {
            path += '.';
        }
        path += extension;
    }
    return path;
}

}  // namespace dos
