// Directory listings kept for the run, and the lookup without regard to case in them.
#include "dos/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dos/names.h"

namespace dos {

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::uint64_t hash_of(const char* s) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (; *s != '\0'; ++s) {
        h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
    }
    return h;
}

// The names of one directory, as read and with ASCII letters folded (folding keeps every
// length, so both share the offsets). A few lookups scan the names; after that a hash table
// of the folded names answers, built once.
class Listing {
  public:
    Listing(const ListingStamp& stamp, std::string names)
        : stamp_(stamp), names_(std::move(names)) {
        folded_ = names_;
        for (std::size_t at = 0; at < names_.size(); at += std::strlen(names_.data() + at) + 1) {
            offsets_.push_back(static_cast<std::uint32_t>(at));
            rewrite_single_bytes(folded_.data() + at, fold);
        }
        has_capitals_ = folded_ != names_;
    }

    // Whether any name holds an ASCII capital; when none does, a name without capitals can
    // only be found as itself.
    bool has_capitals() const { return has_capitals_; }

    std::string_view name(std::uint32_t entry) const {
        const std::uint32_t at = offsets_[entry];
        const std::uint32_t end = entry + 1 < offsets_.size()
                                      ? offsets_[entry + 1] - 1
                                      : static_cast<std::uint32_t>(names_.size() - 1);
        return {names_.data() + at, end - at};
    }

    const ListingStamp& stamp() const { return stamp_; }

    bool find(const std::string& name, CaselessMatch& match) {
        key_.assign(name);
        rewrite_single_bytes(key_.data(), fold);
        const std::string& key = key_;
        if (++lookups_ <= scans_before_table) {
            return scan(key, match);
        }
        if (table_.empty()) {
            build_table();
        }
        const std::size_t mask = table_.size() - 1;
        for (std::size_t slot = hash_of(key.c_str()) & mask; table_[slot] != 0;
             slot = (slot + 1) & mask) {
            const std::uint32_t entry = (table_[slot] & ~several_bit) - 1;
            if (std::strcmp(key.c_str(), folded_.data() + offsets_[entry]) == 0) {
                match.first = this->name(entry);
                match.several = (table_[slot] & several_bit) != 0;
                return true;
            }
        }
        return false;
    }

  private:
    static constexpr unsigned scans_before_table = 4;
    static constexpr std::uint32_t several_bit = 0x80000000u;

    bool scan(const std::string& key, CaselessMatch& match) const {
        bool found = false;
        for (std::uint32_t entry = 0; entry < offsets_.size(); ++entry) {
            if (std::strcmp(key.c_str(), folded_.data() + offsets_[entry]) != 0) {
                continue;
            }
            const std::string_view name = this->name(entry);
            if (!found) {
                match.first = name;
                match.several = false;
                found = true;
            } else {
                match.several = true;
                if (name < match.first) {
                    match.first = name;
                }
            }
        }
        return found;
    }

    // Open addressing over the folded names; a slot holds the entry (plus one) of the first
    // name in byte order under its key, and whether there are several.
    void build_table() {
        std::size_t size = 16;
        while (size < 2 * offsets_.size()) {
            size *= 2;
        }
        table_.assign(size, 0);
        const std::size_t mask = size - 1;
        for (std::uint32_t entry = 0; entry < offsets_.size(); ++entry) {
            const char* key = folded_.data() + offsets_[entry];
            std::size_t slot = hash_of(key) & mask;
            for (; table_[slot] != 0; slot = (slot + 1) & mask) {
                const std::uint32_t other = (table_[slot] & ~several_bit) - 1;
                if (std::strcmp(key, folded_.data() + offsets_[other]) == 0) {
                    break;
                }
            }
            if (table_[slot] == 0) {
                table_[slot] = entry + 1;
                continue;
            }
            const std::uint32_t other = (table_[slot] & ~several_bit) - 1;
            const bool earlier =
                std::strcmp(names_.data() + offsets_[entry], names_.data() + offsets_[other]) < 0;
            table_[slot] = (earlier ? entry : other) + 1;
            table_[slot] |= several_bit;
        }
    }

    ListingStamp stamp_;
    std::string names_;
    std::string folded_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> table_;
    unsigned lookups_ = 0;
    bool has_capitals_ = false;
    std::string key_;  // the folded name looked up last, kept to reuse its storage
};

// One key per directory however it was written: no trailing separator, "." for the current.
std::string key_of(const std::string& dir) {
    std::string key = dir;
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key.empty() ? std::string(".") : key;
}

// Kept for the whole run and never destroyed, so that the end of a run does not take them
// apart one by one.
std::unordered_map<std::string, std::unique_ptr<Listing>>& listings() {
    static auto* kept = new std::unordered_map<std::string, std::unique_ptr<Listing>>();
    return *kept;
}

Listing* read_listing(const std::string& key) {
    DIR* d = ::opendir(key.c_str());
    if (d == nullptr) {
        return nullptr;
    }
    ListingStamp stamp;
    if (!stamp_directory(::dirfd(d), stamp)) {
        ::closedir(d);
        return nullptr;
    }
    std::string names;
    while (const struct dirent* e = ::readdir(d)) {
        names.append(e->d_name);
        names.push_back('\0');
    }
    ::closedir(d);
    auto& slot = listings()[key];
    slot = std::make_unique<Listing>(stamp, std::move(names));
    return slot.get();
}

bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether the directory may have changed since its listing was read: it shows another time of
// change, or the one it showed then fell in the same tick of the clock as the reading, so that
// a change right after the reading would carry the same time.
bool may_have_changed(const std::string& key, const ListingStamp& stamp) {
    struct stat st {};
    if (::stat(key.c_str(), &st) != 0) {
        return false;  // gone, or out of reach: there is nothing more to find in it
    }
    return earlier(stamp.modified, st.st_mtim) || earlier(st.st_mtim, stamp.modified) ||
           !earlier(stamp.modified, stamp.read_at);
}

}  // namespace

bool stamp_directory(int dir_fd, ListingStamp& stamp) {
    // File times come from the coarse clock; read it first, so that the reading is stamped no
    // later than it began.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &stamp.read_at);
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) {
        return false;
    }
    stamp.modified = st.st_mtim;
    return true;
}

void keep_listing(const std::string& dir, const ListingStamp& stamp, std::string names) {
    listings()[key_of(dir)] = std::make_unique<Listing>(stamp, std::move(names));
}

bool find_caseless(const std::string& dir, const std::string& name, CaselessMatch& match) {
    const std::string key = key_of(dir);
    auto it = listings().find(key);
    Listing* listing = it != listings().end() ? it->second.get() : read_listing(key);
    if (listing == nullptr) {
        return false;
    }
    if (listing->find(name, match)) {
        return true;
    }
    // Nothing qualifies: unless the directory has changed since it was read.
    if (!may_have_changed(key, listing->stamp())) {
        return false;
    }
    listing = read_listing(key);
    return listing != nullptr && listing->find(name, match);
}

bool find_other_case_kept(const std::string& dir, const std::string& name, CaselessMatch& match) {
    auto it = listings().find(key_of(dir));
    if (it == listings().end()) {
        return false;
    }
    Listing& listing = *it->second;
    // A listing read in the same clock tick as a change of its directory may miss a change
    // made right after; it is not taken as the whole truth.
    if (!earlier(listing.stamp().modified, listing.stamp().read_at)) {
        return false;
    }
    if (!listing.has_capitals() &&
        std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return false;
    }
    return listing.find(name, match) && !match.several && match.first != name;
}

bool drop_changed_listings() {
    bool dropped = false;
    auto& kept = listings();
    for (auto it = kept.begin(); it != kept.end();) {
        if (may_have_changed(it->first, it->second->stamp())) {
            it = kept.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace dos
