// The directories read during a run, kept so that each is read once. The directory search of
// the argument expansion hands over every name it read, and lookups without regard to case
// answer from memory: joining many files whose names differ from the typed ones only by case
// then costs no read of the directory at all, or one, never one per file. A listing is read
// again when a lookup finds nothing and the directory has changed since it was read.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace dos {

// When a directory was read, to tell later whether it may have changed since: its last
// change, and the time (of the clock file times are taken from) when the reading began.
struct ListingStamp {
    struct timespec modified {};
    struct timespec read_at {};
};

// Takes the stamp of an open directory, just before its entries are read. False when its
// time of change cannot be had; its listing is then not kept.
bool stamp_directory(int dir_fd, ListingStamp& stamp);

// Keeps the names of a directory just read. `names` holds each name followed by a NUL.
void keep_listing(const std::string& dir, const ListingStamp& stamp, std::string names);

struct CaselessMatch {
    // The first in byte order of the names that qualify; valid until the next lookup.
    std::string_view first;
    bool several = false;  // more than one name qualifies
};

// Looks for the entries of `dir` whose names equal `name` without regard to ASCII case
// (Shift-JIS aware: the second byte of a double-byte character is never folded). Reads the
// directory when no listing of it is kept. False when none qualifies or the directory cannot
// be read.
bool find_caseless(const std::string& dir, const std::string& name, CaselessMatch& match);

// True when a listing kept already, and read well after its directory's last change, shows
// `name` only under another case, as one entry: `match` then names it. Reads nothing.
bool find_other_case_kept(const std::string& dir, const std::string& name, CaselessMatch& match);

// Drops every kept listing whose directory may have changed since it was read, for a name
// found in one that then could not be opened. True when any was dropped.
bool drop_changed_listings();

}  // namespace dos
