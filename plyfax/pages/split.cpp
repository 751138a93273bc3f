// The names of a split's files, the checks made before any is written, and the writing of one
// file per page with the clean-up when one of them fails.
#include "plyfax/pages/split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "faxdata/fax_header.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/output_file.h"
#include "plyfax/io/threads.h"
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

// The bytes of page `page`'s file, as write_pages copies them, in memory of malloc's.
struct PageBytes {
    std::unique_ptr<char, decltype(&std::free)> data{nullptr, &std::free};
    std::size_t size = 0;
};

PageBytes page_file_bytes(int fd, const FaxScan& scan, long page) {
    char* data = nullptr;
    PageBytes bytes;
    std::FILE* out = ::open_memstream(&data, &bytes.size);
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    try {
        write_pages(fd, scan, {page}, out);
    } catch (...) {
        std::fclose(out);
        std::free(data);
        throw;
    }
    const bool ok = std::fclose(out) == 0;
    bytes.data.reset(data);
    if (!ok) {
        throw std::bad_alloc();
    }
    return bytes;
}

// Whether page `page` (from 1) is copied as its bytes from data_start to end, as write_pages
// copies it alone: nothing of it stands in the byte before it, and nothing of the next page in
// its last byte. So it is for every page of this format, whose pages are whole bytes.
bool copied_whole(const FaxScan& scan, long page, const CopyStart& start) {
    const PageSummary& p = scan.pages[static_cast<std::size_t>(page - 1)];
    const bool next_shares_last_byte =
        page < static_cast<long>(scan.pages.size()) &&
        scan.pages[static_cast<std::size_t>(page)].lead_bits != 0 &&
        scan.pages[static_cast<std::size_t>(page)].data_start == p.end;
    return start.offset == p.data_start && !start.fill && !next_shares_last_byte;
}

// Files written at once: most of a small file's cost is the kernel's, in system calls that
// wait on little but each other.
int writer_count(std::size_t files) {
    return files < 16 ? 1 : std::min(core_count(), 4);
}

}  // namespace

void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names) {
    if (names.size() != scan.pages.size()) {
        throw ToolError("internal error: " + std::to_string(names.size()) + " names for " +
                        std::to_string(scan.pages.size()) + " pages");
    }
    std::vector<char> whole(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const long page = static_cast<long>(i + 1);
        whole[i] = copied_whole(scan, page, copy_starts(scan, {page}).front()) ? 1 : 0;
    }
    std::uint8_t header[fax_header_size];
    read_exactly_at(fd, header, sizeof header, 0);
    {
        // The files are written under temporary names and appear together once all are on
        // disk: one sync for all of them, and a failure or a signal leaves none of them.
        OutputSet files(names);
        // Files are taken in order by the writers; after a failure no writer takes another,
        // and the failure told is that of the first file that failed, as if they had been
        // written one after another.
        std::mutex mutex;
        std::size_t next = 0;
        std::size_t failed_at = names.size();
        std::exception_ptr failure;
        auto write_files = [&](int) {
            for (;;) {
                std::size_t i = 0;
                {
                    const std::lock_guard lock(mutex);
                    if (next >= names.size() || failure != nullptr) {
                        return;
                    }
                    i = next++;
                }
                try {
                    if (whole[i] != 0) {
                        const PageSummary& p = scan.pages[i];
                        files.write(i, header, sizeof header, fd, p.data_start, p.end);
                    } else {
                        const PageBytes bytes =
                            page_file_bytes(fd, scan, static_cast<long>(i + 1));
                        files.write(i, bytes.data.get(), bytes.size);
                    }
                } catch (...) {
                    // Read errors are the input's; the others name their file.
                    const std::lock_guard lock(mutex);
                    if (i < failed_at) {
                        failed_at = i;
                        failure = std::current_exception();
                    }
                }
            }
        };
        WorkerThreads writers(writer_count(names.size()) - 1, write_files);
        write_files(-1);
        writers.join();
        if (failure != nullptr) {
            std::rethrow_exception(failure);
        }
        files.commit();
    }
}

}  // namespace plyfax
