// The names of a split's files, the checks made before any is written, and the writing of one
// file per page with the clean-up when one of them fails.
#include "plyfax/split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "plyfax/output_file.h"
#include "plyfax/page_copy.h"

namespace plyfax {

namespace {

// Page numbers get at least three digits, so that names sort in page order: page 7 of 12 becomes
// "007". From 1000 pages on, the count's own length sets the width.
constexpr std::size_t min_digits = 3;

bool exists(const std::string& name) {
    struct stat st = {};
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing. Any failure of the call counts as absent.
    return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string split_prefix(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // The search covers the whole path, so the dot may belong to a directory: in "a.b/page" it is
    // at 1 and base is 4, and the input comes back unchanged.
    const std::size_t dot = input.rfind('.');
    // A dot that starts the last component names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= base) {
        return input;
    }
    return input.substr(0, dot);
}

std::vector<std::string> split_names(const std::string& prefix, long page_count) {
    const std::size_t digits = std::max(min_digits, std::to_string(page_count).size());
    std::vector<std::string> names;
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size; the loop then adds no names.
    names.reserve(static_cast<std::size_t>(std::max(page_count, 0L)));
    for (long page = 1; page <= page_count; ++page) {
        std::string number = std::to_string(page);
        // The subtraction cannot wrap, since no page number is longer than page_count, which
        // digits covers.
        number.insert(0, digits - number.size(), '0');
        names.push_back(prefix + "-" + number + ".fax");
    }
    return names;
}

std::vector<std::string> existing_files(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const std::string& name : names) {
        if (exists(name)) {
            found.push_back(name);
        }
    }
    return found;
}

std::string same_file(const std::vector<std::string>& names, dev_t device, ino_t inode) {
    for (const std::string& name : names) {
        struct stat st = {};
        // Unlike exists(), this follows links, so a name that links to the given file matches too.
        // Names that cannot be looked up are passed over.
        if (::stat(name.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
            return name;
        }
    }
    return {};
}

void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names) {
    if (names.size() != scan.pages.size()) {
        throw ToolError("internal error: " + std::to_string(names.size()) + " names for " +
                        std::to_string(scan.pages.size()) + " pages");
    }
    // This loop ends before the first output is opened, so an exception from it leaves no files
    // behind. Pages are counted from 1, hence i + 1.
    for (std::size_t i = 0; i < names.size(); ++i) {
        copy_starts(fd, scan, {static_cast<long>(i + 1)});
    }
    std::vector<std::string> created;
    auto remove_created = [&] {
        for (const std::string& name : created) {
            ::unlink(name.c_str());
        }
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Must be asked before the output is opened and committed, because afterwards the name
        // exists either way.
        const bool existed = exists(name);
        try {
            // Declared inside the outer try, so it is destroyed before the handler below removes
            // the earlier files.
            std::unique_ptr<OutputFile> out;
            try {
                out = std::make_unique<OutputFile>(name);
            } catch (const ToolError& e) {
                throw SplitError(name, e.what());
            }
            try {
                write_pages(fd, scan, {static_cast<long>(i + 1)}, out->stream());
            } catch (const OutputError& e) {
                throw SplitError(name, e.what());
            }
            try {
                out->commit();
            } catch (const ToolError& e) {
                throw SplitError(name, e.what());
            }
        } catch (const ToolError&) {
            // Read errors are the input's; every other failure is already a SplitError.
            remove_created();
            throw;
        }
        // Only files that were not there before are listed for removal; a replaced one stays when
        // a later page fails.
        if (!existed) {
            created.push_back(name);
        }
    }
}

}  // namespace plyfax
