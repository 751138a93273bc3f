// The names of a split's files, the checks made before any is written, the files written ahead
// while the pages are still being found, and the writing of one file per page with the
// clean-up when one of them fails.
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
#include <utility>

#include "faxdata/fax_header.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/output_file.h"
#include "plyfax/io/threads.h"
#include "plyfax/pages/page_copy.h"

namespace plyfax {

namespace {

constexpr std::size_t min_digits = 3;
// Threads that write files ahead beside the walk's: enough to keep up with it, whose pages
// come faster than one thread makes files.
constexpr int draft_writer_count = 3;
// How long the end of the writing ahead polls for the writers to end before it waits: they
// are ending already, and a thread that waits may be slow to run again (spin_until).
constexpr long writers_spin_ns = 500L * 1000;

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

namespace {

std::string page_name(const std::string& prefix, long page, std::size_t digits) {
    std::string number = std::to_string(page);
    number.insert(0, digits > number.size() ? digits - number.size() : 0, '0');
    return prefix + "-" + number + ".fax";
}

}  // namespace

std::vector<std::string> split_names(const std::string& prefix, long page_count) {
    const std::size_t digits = std::max(min_digits, std::to_string(page_count).size());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max(page_count, 0L)));
    for (long page = 1; page <= page_count; ++page) {
        names.push_back(page_name(prefix, page, digits));
    }
    return names;
}

std::vector<std::string> existing_files(const std::vector<std::string>& names,
                                        std::vector<struct stat>* seen) {
    std::vector<std::string> found;
    if (seen != nullptr) {
        seen->assign(names.size(), {});
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat st = {};
        if (::lstat(names[i].c_str(), &st) == 0) {
            found.push_back(names[i]);
            if (seen != nullptr) {
                (*seen)[i] = st;
            }
        }
    }
    return found;
}

struct SplitDrafts::Draft {
    long from = 0;  // the page's bytes [from, to)
    long to = 0;
    // The page's name, with the fewest digits: the count of pages, which may ask for more, is
    // not known yet. Only the temporary name, in the same directory, is made from it.
    std::string name;
    OutputDraft file;
    bool done = false;  // written whole
};

SplitDrafts::SplitDrafts(int fd, std::string prefix, bool replacing, bool start_now)
    : fd_(fd), prefix_(std::move(prefix)), replacing_(replacing) {
    if (start_now) {
        start();
    }
}

bool SplitDrafts::start() {
    if (writers_ || given_up_) {
        return !given_up_;
    }
    // A split run again without --force is refused: the first page's file is there.
    if (!replacing_ && (exists(page_name(prefix_, 1, min_digits)) ||
                        exists(page_name(prefix_, 1, min_digits + 1)))) {
        given_up_ = true;
        return false;
    }
    try {
        read_exactly_at(fd_, header_, sizeof header_, 0);
    } catch (const ToolError&) {
        given_up_ = true;
        return false;
    }
    writers_.emplace(draft_writer_count, [this](int) { write_drafts(); });
    return true;
}

SplitDrafts::~SplitDrafts() {
    stop();
}

void SplitDrafts::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        given_up_ = true;
    }
    queued_.notify_all();
    if (writers_) {
        try {
            writers_->join(writers_spin_ns);
        } catch (...) {
            // A writer that failed only ended the writing ahead: its draft is not done.
        }
    }
}

void SplitDrafts::found(const PageSummary& page) {
    ++found_;
    // A page is written ahead when its file is its bytes as they stand, whatever the pages
    // after it: it has an RTC, nothing of it stands in the byte before it, nor anything of
    // the next page in its last byte. Other pages, and the last, wait for the whole index.
    std::optional<PageSummary> before = std::exchange(last_, page);
    if (!before || given_up_ || !before->finished || before->lead_bits != 0 ||
        page.lead_bits != 0) {
        return;
    }
    const long number = found_ - 1;
    if (!start()) {
        return;
    }
    auto draft = std::make_unique<Draft>();
    draft->from = before->data_start;
    draft->to = before->end;
    draft->name = page_name(prefix_, number, min_digits);
    {
        const std::lock_guard lock(mutex_);
        if (drafts_.size() < static_cast<std::size_t>(number)) {
            drafts_.resize(static_cast<std::size_t>(number));
        }
        queue_.push_back(draft.get());
        drafts_[static_cast<std::size_t>(number - 1)] = std::move(draft);
    }
    if (writers_->started() == 0) {
        write_next();  // no thread could be started: the walk's thread writes it
    } else {
        queued_.notify_one();
    }
}

bool SplitDrafts::write_next() {
    Draft* draft = nullptr;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || queue_.empty()) {
            return false;
        }
        draft = queue_.front();
        queue_.pop_front();
    }
    bool done = false;
    try {
        done = draft->file.write(draft->name, header_, sizeof header_, fd_, draft->from,
                                 draft->to);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    {
        const std::lock_guard lock(mutex_);
        draft->done = done;
        if (!done) {
            // What failed would fail again: the rest wait for write_split, which tells it.
            given_up_ = true;
            stopping_ = true;
        }
    }
    if (!done) {
        queued_.notify_all();
    }
    return true;
}

void SplitDrafts::write_drafts() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || finishing_ || !queue_.empty(); });
            if (stopping_ || queue_.empty()) {
                return;
            }
        }
        write_next();
    }
}

void SplitDrafts::help() {
    while (write_next()) {
    }
}

void SplitDrafts::look_at_names() {
    // A few names at a time: each look is a few microseconds.
    constexpr std::size_t names_at_a_time = 8;
    std::call_once(names_made_, [this] {
        names_ = split_names(prefix_, found_);
        seen_.assign(names_.size(), {});
    });
    for (;;) {
        const std::size_t first = next_name_.fetch_add(names_at_a_time);
        if (first >= names_.size()) {
            return;
        }
        const std::size_t end = std::min(first + names_at_a_time, names_.size());
        for (std::size_t i = first; i < end; ++i) {
            struct stat st = {};
            if (::lstat(names_[i].c_str(), &st) == 0) {
                seen_[i] = st;
            }
        }
    }
}

std::vector<std::string> SplitDrafts::existing(const std::vector<std::string>& names,
                                               std::vector<struct stat>* seen) {
    if (names_.empty() || names_ != names) {
        return existing_files(names, seen);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (seen_[i].st_mode != 0) {
            found.push_back(names_[i]);
        }
    }
    if (seen != nullptr) {
        *seen = seen_;
    }
    return found;
}

void SplitDrafts::all_found() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    queued_.notify_all();
}

void SplitDrafts::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    queued_.notify_all();
    while (write_next()) {
    }
    stop();
}

OutputDraft* SplitDrafts::ready(long number, const PageSummary& page) {
    if (number < 1 || static_cast<std::size_t>(number) > drafts_.size()) {
        return nullptr;
    }
    Draft* draft = drafts_[static_cast<std::size_t>(number - 1)].get();
    const bool same = draft != nullptr && draft->done && draft->from == page.data_start &&
                      draft->to == page.end;
    return same ? &draft->file : nullptr;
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

void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names,
                 SplitDrafts* drafts, const std::vector<struct stat>* seen) {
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
        OutputSet files(names, seen);
        // The files written ahead that hold what would be written here are taken as they are.
        std::vector<char> taken(names.size(), 0);
        if (drafts != nullptr) {
            drafts->finish();
            for (std::size_t i = 0; i < names.size(); ++i) {
                OutputDraft* draft =
                    whole[i] != 0 ? drafts->ready(static_cast<long>(i + 1), scan.pages[i])
                                  : nullptr;
                taken[i] = draft != nullptr && files.adopt(i, *draft) ? 1 : 0;
            }
        }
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
                if (taken[i] != 0) {
                    continue;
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
        const auto left = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 0));
        WorkerThreads writers(writer_count(left) - 1, write_files);
        write_files(-1);
        writers.join();
        if (failure != nullptr) {
            std::rethrow_exception(failure);
        }
        files.commit();
    }
}

}  // namespace plyfax
