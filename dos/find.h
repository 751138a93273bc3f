// Directory search as the DOS find first / find next calls offered it (a path whose last
// component may hold the DOS wildcards "*" and "?", an attribute mask, a find record), over
// opendir/readdir and stat, with the DOS view of names and attributes.
//
// Names come back upper-cased, as a DOS listing shows them: ASCII letters only, a Shift-JIS
// double-byte character is never touched. Attributes:
//   directory  a directory, after following symbolic links;
//   hidden     a name that begins with ".";
//   system     anything that is neither a regular file nor a directory (FIFOs, sockets,
//              devices), and symbolic links that lead nowhere;
//   read-only  not writable by the user running the program;
//   never a volume label, never archive.
// A search admits an entry when its hidden, system and directory bits are all contained in the
// mask; read-only never excludes one.
//
// The directory part of the path, and a last component without wildcards, are found without
// regard to case (dos::resolve_path). Backslashes count as separators, except the second byte
// of a Shift-JIS pair. A last component of "*" or "*.*" matches every name; otherwise "*" is any
// run of characters and "?" one character, compared without regard to ASCII case. A plain last
// component finds that one entry; a path that ends in a separator finds the directory it names.
// The end of the entries and every error (missing directory, no permission, a name too long)
// end a search alike and are not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dos {

// DOS attribute bits (low byte of a search mask and the attribute byte of an entry).
inline constexpr std::uint8_t attr_read_only = 0x01;
inline constexpr std::uint8_t attr_hidden = 0x02;
inline constexpr std::uint8_t attr_system = 0x04;
inline constexpr std::uint8_t attr_volume = 0x08;
inline constexpr std::uint8_t attr_directory = 0x10;
inline constexpr std::uint8_t attr_archive = 0x20;

// One directory search. The admitted entries are collected when the search starts and the
// directory is closed at once, so nested searches each hold their own state, and any depth of
// nesting costs memory, never a file descriptor.
class FindRecord {
  public:
    // The entry that find_first or find_next last returned; valid until the next call on this
    // record.
    const char* name() const { return name_; }
    // The whole attribute byte. The read-only bit costs a system call per entry and never
    // excludes an entry, so it is examined only when asked for.
    std::uint8_t attributes() const;
    // The hidden, system and directory bits: the ones a search mask tests.
    std::uint8_t kind() const { return attributes_ & ~attr_read_only; }
    // The same entry's name as the file system stores it, for building further paths that
    // then need no resolution without regard to case.
    const char* disk_name() const { return disk_name_; }

  private:
    friend bool find_first(const std::string& path, std::uint16_t mask, FindRecord& record);
    friend bool find_next(FindRecord& record);

    struct Entry {
        std::size_t name_offset;  // into names_: the upper-cased name, then the name on disk
        std::size_t disk_name_offset;
        std::uint8_t attributes;
    };
    const char* name_ = "";
    const char* disk_name_ = "";
    std::uint8_t attributes_ = 0;
    mutable bool read_only_known_ = true;
    std::string directory_;   // the directory listed, as resolved on disk
    std::string entry_path_;  // the one entry of a search for a plain name, as resolved
    std::string names_;       // the admitted names in both forms, each ended by a NUL
    std::vector<Entry> entries_;
    std::size_t next_ = 0;
};

// Starts a search and fills the record with the first admitted entry; false when there is none.
bool find_first(const std::string& path, std::uint16_t mask, FindRecord& record);

// Fills the record with the following entry of its search; false when there is none.
bool find_next(FindRecord& record);

}  // namespace dos
