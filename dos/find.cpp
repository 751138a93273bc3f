// Find first / find next over opendir/readdir and fstatat, with the DOS view of names and
// attributes described in find.h.
#include "dos/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dos/listing.h"
#include "dos/names.h"

namespace dos {

namespace {

constexpr std::uint8_t kind_bits = attr_hidden | attr_system | attr_directory;

// Length in bytes of the character at s: 2 for a Shift-JIS pair, else 1 (a lead byte right
// before the NUL is a character by itself).
std::size_t char_length(const char* s) {
    return is_sjis_lead(static_cast<unsigned char>(s[0])) && s[1] != '\0' ? 2 : 1;
}

// Upper-cases ASCII letters in place, stepping over double-byte characters.
void upcase(char* s) {
    rewrite_single_bytes(
        s, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; });
}

// Backslashes become slashes, except a 0x5C that is the second byte of a pair.
std::string with_slashes(const std::string& path) {
    std::string out = path;
    rewrite_single_bytes(out.data(), [](char c) { return c == '\\' ? '/' : c; });
    return out;
}

bool admitted(std::uint8_t attributes, std::uint16_t mask) {
    return (attributes & kind_bits & ~mask) == 0;
}

// The DOS wildcards of a last component, both sides upper-cased: "*" any run of characters,
// "?" exactly one. Greedy with one remembered star, so linear in practice and never worse than
// the product of the lengths.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* star_name = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            star_name = name;
            continue;
        }
        std::size_t n = char_length(name);
        if (*pattern == '?') {
            ++pattern;
            name += n;
            continue;
        }
        std::size_t p = *pattern == '\0' ? 0 : char_length(pattern);
        if (p == n && std::memcmp(pattern, name, n) == 0) {
            pattern += p;
            name += n;
            continue;
        }
        if (star == nullptr) {
            return false;
        }
        star_name += char_length(star_name);
        pattern = star;
        name = star_name;
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

// The hidden, system and directory bits of an entry of an open directory. d_type saves the
// stat call for regular files and directories; links and unknown types are followed.
std::uint8_t kind_of(int dir_fd, const char* name, unsigned char type) {
    std::uint8_t attributes = name[0] == '.' ? attr_hidden : 0;
    if (type == DT_LNK || type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, 0) != 0) {
            // A link that leads nowhere (or in a loop), or an entry that went away.
            return attributes | attr_system;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type == DT_DIR) {
        return attributes | attr_directory;
    }
    if (type != DT_REG) {
        return attributes | attr_system;
    }
    return attributes;
}

std::uint8_t read_only_bit(int dir_fd, const char* path) {
    return ::faccessat(dir_fd, path, W_OK, AT_EACCESS) == 0 ? 0 : attr_read_only;
}

}  // namespace

std::uint8_t FindRecord::attributes() const {
    if (!read_only_known_) {
        std::string path = entry_path_.empty() ? directory_ + "/" + disk_name_ : entry_path_;
        // Only ever set on an entry that has not been examined, so the bit is still clear.
        const_cast<FindRecord*>(this)->attributes_ |= read_only_bit(AT_FDCWD, path.c_str());
        read_only_known_ = true;
    }
    return attributes_;
}

bool find_next(FindRecord& record) {
    if (record.next_ >= record.entries_.size()) {
        record.name_ = "";
        record.disk_name_ = "";
        record.attributes_ = 0;
        record.read_only_known_ = true;
        return false;
    }
    const FindRecord::Entry& entry = record.entries_[record.next_++];
    record.name_ = record.names_.c_str() + entry.name_offset;
    record.disk_name_ = record.names_.c_str() + entry.disk_name_offset;
    record.attributes_ = entry.attributes;
    record.read_only_known_ = false;
    return true;
}

bool find_first(const std::string& path, std::uint16_t mask, FindRecord& record) {
    record.names_.clear();
    record.entries_.clear();
    record.next_ = 0;
    record.directory_.clear();
    record.entry_path_.clear();

    std::string slashed = with_slashes(path);
    std::size_t slash = slashed.rfind('/');
    std::string directory =
        slash == std::string::npos ? std::string() : slashed.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? slashed : slashed.substr(slash + 1);

    if (last.find_first_of("*?") == std::string::npos) {
        // One entry: the path itself. A path that ends in a separator names a directory.
        bool want_directory = last.empty();
        std::string target = slashed;
        while (target.size() > 1 && target.back() == '/') {
            target.pop_back();
        }
        if (target.empty()) {
            return find_next(record);
        }
        std::string resolved = resolve_path(target);
        std::size_t cut = target.rfind('/');
        std::string name =
            cut == std::string::npos || target.size() == 1 ? target : target.substr(cut + 1);
        std::uint8_t attributes = name[0] == '.' ? attr_hidden : 0;
        struct stat st {};
        if (::stat(resolved.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                attributes |= attr_directory;
            } else if (!S_ISREG(st.st_mode)) {
                attributes |= attr_system;
            }
        } else if (::lstat(resolved.c_str(), &st) == 0) {
            attributes |= attr_system;  // a link that leads nowhere
        } else {
            return find_next(record);
        }
        if ((want_directory && (attributes & attr_directory) == 0) || !admitted(attributes, mask)) {
            return find_next(record);
        }
        std::size_t resolved_cut = resolved.rfind('/');
        std::string disk_name = cut == std::string::npos || target.size() == 1
                                    ? resolved
                                    : resolved.substr(resolved_cut + 1);
        record.names_ = name;
        upcase(record.names_.data());
        record.names_.push_back('\0');
        record.entries_.push_back({0, record.names_.size(), attributes});
        record.names_ += disk_name;
        record.entry_path_ = resolved;
        return find_next(record);
    }

    std::string dir_path = directory.empty() ? std::string(".") : resolve_path(directory);
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) {
        return find_next(record);
    }
    upcase(last.data());
    const bool everything = last == "*" || last == "*.*";
    const int dir_fd = ::dirfd(dir);
    // Every name read is kept for lookups without regard to case later in the run; the time
    // of the directory's last change is taken first, so that a change while it is read shows.
    ListingStamp stamp;
    const bool keep = stamp_directory(dir_fd, stamp);
    std::string listing;
    std::string upper;
    while (const struct dirent* e = ::readdir(dir)) {
        if (keep) {
            listing.append(e->d_name);
            listing.push_back('\0');
        }
        upper.assign(e->d_name);
        upcase(upper.data());
        if (!everything && !wildcard_match(last.c_str(), upper.c_str())) {
            continue;
        }
        std::uint8_t attributes = kind_of(dir_fd, e->d_name, e->d_type);
        if (!admitted(attributes, mask)) {
            continue;
        }
        std::size_t offset = record.names_.size();
        record.entries_.push_back({offset, offset + upper.size() + 1, attributes});
        record.names_.append(upper);
        record.names_.push_back('\0');
        record.names_.append(e->d_name);
        record.names_.push_back('\0');
    }
    ::closedir(dir);
    if (keep) {
        keep_listing(dir_path, stamp, std::move(listing));
    }
    record.directory_ = dir_path;
    return find_next(record);
}

}  // namespace dos
