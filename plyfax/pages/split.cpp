// The names of a split's files, the checks made before any is written, and the writing of one
// file per page with the clean-up when one of them fails.
#include "plyfax/pages/split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_copy.h"

namespace plyfax {

namespace {

constexpr std::size_t min_digits = 3;

bool exists(const std::string& name) {
    struct stat st = {};
    return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

std::string split_prefix(const std::string& input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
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
    names.reserve(static_cast<std::size_t>(std::max(page_count, 0L)));
    for (long page = 1; page <= page_count; ++page) {
        std::string number = std::to_string(page);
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

namespace {

// Writes one page's file whole; an OutputError names it when it cannot be made.
void write_page_file(int fd, const FaxScan& scan, long page, const std::string& name) {
    try {
        OutputFile out(name);
        write_pages(fd, scan, {page}, out.stream());
        out.commit();
    } catch (const OutputError& e) {
        throw OutputError(name, e.what());
    }
}

// Files written at once: most of a small file's cost is the kernel's, in system calls that
// wait on little but each other.
int writer_count(std::size_t files) {
    const unsigned cores = std::thread::hardware_concurrency();
    return files < 16 || cores < 2 ? 1 : static_cast<int>(std::min(cores, 4u));
}

}  // namespace

void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names) {
    if (names.size() != scan.pages.size()) {
        throw ToolError("internal error: " + std::to_string(names.size()) + " names for " +
                        std::to_string(scan.pages.size()) + " pages");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        copy_starts(fd, scan, {static_cast<long>(i + 1)});
    }
    // Files are taken in order by the writers; after a failure no writer takes another, and
    // the failure told is that of the first file that failed, as if they had been written one
    // after another.
    std::vector<char> made(names.size(), 0);  // by this run, where nothing was before
    std::mutex mutex;
    std::size_t next = 0;
    std::size_t failed_at = names.size();
    std::exception_ptr failure;
    auto write_files = [&] {
        for (;;) {
            std::size_t i = 0;
            {
                const std::lock_guard lock(mutex);
                if (next >= names.size() || failure != nullptr) {
                    return;
                }
                i = next++;
            }
            const bool existed = exists(names[i]);
            try {
                write_page_file(fd, scan, static_cast<long>(i + 1), names[i]);
                made[i] = existed ? 0 : 1;
            } catch (const ToolError&) {
                // Read errors are the input's; every other failure names its file already.
                const std::lock_guard lock(mutex);
                if (i < failed_at) {
                    failed_at = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    const int writers = writer_count(names.size());
    std::vector<std::thread> threads;
    try {
        for (int t = 1; t < writers; ++t) {
            threads.emplace_back(write_files);
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those there are, this one among them, do the work.
    }
    write_files();
    for (std::thread& t : threads) {
        t.join();
    }
    if (failure != nullptr) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (made[i] != 0) {
                ::unlink(names[i].c_str());
            }
        }
        std::rethrow_exception(failure);
    }
}

}  // namespace plyfax
