// Splitting a path into drive and directory, and merging drive, directory, name and extension
// into a path, by the rules of the DOS C library that the argument expansion relies on. Nothing
// is cut to DOS lengths: a Linux path of any length splits and merges whole.
//
// Split: leading blanks are skipped; the drive is the first two characters when the second is
// ":", else empty; the directory is what follows the drive up to and including the last "/" or
// backslash (a 0x5C that is the second byte of a Shift-JIS pair is no separator), else empty.
// Merge: the drive's first character and ":" when the drive is not empty; the directory, with a
// backslash after it unless it ends in a single-byte "/" or backslash; the name; then, when the
// extension is not empty, a "." unless the extension begins with one, and the extension.
#pragma once

#include <string>

namespace dos {

struct PathSplit {
    std::string drive;
    std::string directory;
};

PathSplit split_path(const char* path);

std::string merge_path(const std::string& drive, const std::string& directory, const char* name,
                       const char* extension);

}  // namespace dos
