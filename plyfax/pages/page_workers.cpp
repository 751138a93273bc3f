#include "plyfax/pages/page_workers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/pages/work_threads.h"

namespace plyfax {

namespace {

// A page is guessed to begin just after the RTC as our encoder writes it, t4_rtc_bytes.

// A line decode over no more than this many bytes cannot reach past what the decoder has
// loaded ahead of a line's start (1536 bytes, less its 16 bytes of read-ahead).
constexpr long safe_line_bytes = 1024;

// Reads of the file at offsets of their own, for one walk: a stream per walk, so that walks
// on several threads do not share a file position.
struct PreadCookie {
    int fd;
    off_t offset;

    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto* self = static_cast<PreadCookie*>(cookie);
        const ssize_t got = pread_all_signals(self->fd, buffer, size, self->offset);
        if (got > 0) {
            self->offset += got;
        }
        return got;
    }
};

class PieceStream {
  public:
    PieceStream(int fd, long offset) : cookie_{fd, offset}, buffer_(1 << 14) {
        stream_ = ::fopencookie(&cookie_, "rb", {PreadCookie::read, nullptr, nullptr, nullptr});
        if (stream_ == nullptr) {
            throw ToolError("out of memory");
        }
        std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~PieceStream() { std::fclose(stream_); }
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;
    std::FILE* get() const { return stream_; }

  private:
    PreadCookie cookie_;
    std::vector<char> buffer_;
    std::FILE* stream_;
};

// Thrown to end a walk whose page has more rows than are held.
struct TooManyRows {};

// Holds the rows of the first page of a walk and stops the walk at its end.
class FirstPage : public RowSink {
  public:
    FirstPage(std::vector<std::uint8_t>& rows, std::size_t limit) : rows_(rows), limit_(limit) {}
    bool begin_page(int) override { return limit_ != 0; }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (rows_.size() + t4_line_bytes > limit_) {
            throw TooManyRows{};  // the sequential walk will take this page
        }
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const PageSummary&) override { return false; }

  private:
    std::vector<std::uint8_t>& rows_;
    std::size_t limit_;
};

// One page's walk, from a guessed start.
struct Piece {
    long start = 0;  // file offset
    bool ready = false;
    bool usable = false;  // ran to its end without an error, holding all its rows
    FaxScan scan;         // its one page, or none
    WalkCheck check;
    std::vector<std::uint8_t> rows;
};

void add_counts(BadLineCount& to, const BadLineCount& from) {
    for (int k = 0; k < bad_line_kinds; ++k) {
        to.by_kind[static_cast<std::size_t>(k)] += from.by_kind[static_cast<std::size_t>(k)];
    }
    if (to.total == 0) {
        to.first_offset = from.first_offset;
    }
    to.total += from.total;
}

class Walks {
  public:
    Walks(int fd, int workers, std::size_t row_limit)
        : fd_(fd),
          row_limit_(row_limit),
          // Held pages cost memory; pages of no rows can run far ahead of the one taken.
          window_(static_cast<std::size_t>(workers) * (row_limit == 0 ? 16 : 1) + 1) {
        starts_.push_back(fax_header_size);
        try {
            finder_ = std::thread([this] { find_starts(); });
            for (int i = 0; i < workers; ++i) {
                workers_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            stop();  // no threads to be had: the caller walks the file itself
            throw;
        }
    }
    ~Walks() { stop(); }
    Walks(const Walks&) = delete;
    Walks& operator=(const Walks&) = delete;

    // Waits for piece n (the one after those taken so far) and gives it; null when there is
    // none: the guesses ran out before the data did.
    Piece* wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return (n < done_ + pieces_.size() && pieces_[n - done_].ready) ||
                   (found_all_ && n >= starts_.size());
        });
        return n < done_ + pieces_.size() ? &pieces_[n - done_] : nullptr;
    }
    // The piece before n has been taken: its memory goes, and a worker may start another.
    void taken(std::size_t n) {
        {
            const std::lock_guard lock(mutex_);
            while (done_ < n) {
                // Its rows' memory serves a later piece.
                std::vector<std::uint8_t>& rows = pieces_.front().rows;
                if (rows.capacity() != 0 && spare_rows_.size() < window_ + 2) {
                    rows.clear();
                    spare_rows_.push_back(std::move(rows));
                }
                pieces_.pop_front();
                ++done_;
            }
        }
        changed_.notify_all();
    }
    // Whether piece n follows the last of the guesses, with no further guess to come.
    bool is_last_guess(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return found_all_ || n + 1 < starts_.size(); });
        return n + 1 >= starts_.size();
    }

  private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (finder_.joinable()) {
            finder_.join();
        }
        for (std::thread& t : workers_) {
            t.join();
        }
        workers_.clear();
    }

    void find_starts() {
        constexpr std::size_t chunk = 1 << 18;
        constexpr std::size_t overlap = sizeof t4_rtc_bytes - 1;
        std::vector<std::uint8_t> buffer(chunk + overlap);
        std::size_t kept = 0;
        off_t offset = fax_header_size;  // of buffer[kept]
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
            }
            const ssize_t got = pread_all_signals(fd_, buffer.data() + kept, chunk, offset);
            if (got <= 0) {
                break;  // the walks meet the end, or the read error, themselves
            }
            const std::size_t size = kept + static_cast<std::size_t>(got);
            const off_t base = offset - static_cast<off_t>(kept);  // of buffer[0]
            std::vector<long> found;
            const std::uint8_t* from = buffer.data();
            const std::uint8_t* const end = buffer.data() + size;
            while (const void* hit = ::memmem(from, static_cast<std::size_t>(end - from),
                                              t4_rtc_bytes, sizeof t4_rtc_bytes)) {
                const auto* at = static_cast<const std::uint8_t*>(hit);
                found.push_back(static_cast<long>(base + (at - buffer.data())) +
                                static_cast<long>(sizeof t4_rtc_bytes));
                from = at + sizeof t4_rtc_bytes;
            }
            if (!found.empty()) {
                {
                    const std::lock_guard lock(mutex_);
                    starts_.insert(starts_.end(), found.begin(), found.end());
                }
                changed_.notify_all();
            }
            // Keep the bytes where a pattern could begin but not yet end, unless it began in a
            // match already counted.
            kept = std::min<std::size_t>(overlap, static_cast<std::size_t>(end - from));
            std::memmove(buffer.data(), end - kept, kept);
            offset += got;
        }
        {
            const std::lock_guard lock(mutex_);
            found_all_ = true;
        }
        changed_.notify_all();
    }

    void work() {
        for (;;) {
            Piece* piece = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || (next_ < starts_.size() && next_ < done_ + window_) ||
                           (found_all_ && next_ >= starts_.size());
                });
                if (stopping_ || next_ >= starts_.size()) {
                    return;
                }
                pieces_.emplace_back();
                piece = &pieces_.back();
                piece->start = starts_[next_++];
                if (!spare_rows_.empty()) {
                    piece->rows = std::move(spare_rows_.back());
                    spare_rows_.pop_back();
                }
            }
            decode(*piece);
            {
                const std::lock_guard lock(mutex_);
                piece->ready = true;
            }
            changed_.notify_all();
        }
    }

    // Not under the lock: the piece is this worker's until it is ready, and a deque keeps
    // its elements in place while others are added at its end.
    void decode(Piece& piece) {
        try {
            // Room for an A4 page at Fine from the start, rather than growing into it.
            if (row_limit_ != 0) {
                piece.rows.reserve(std::min<std::size_t>(row_limit_, std::size_t{1} << 19));
            }
            PieceStream stream(fd_, piece.start);
            FirstPage sink(piece.rows, row_limit_);
            piece.scan = scan_pages_from(stream.get(), piece.start, &sink, piece.check);
            piece.usable = true;
        } catch (const TooManyRows&) {
            piece.usable = false;
        } catch (const std::exception&) {
            // The sequential walk will meet the same failure, and tell it.
            piece.usable = false;
        }
    }

    int fd_;
    std::size_t row_limit_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<long> starts_;  // guessed page starts, rising
    bool found_all_ = false;    // the guesses are complete
    std::size_t next_ = 0;      // the next guess for a worker
    std::deque<Piece> pieces_;  // pieces from done_ on, in the order of starts_
    std::size_t done_ = 0;      // pieces taken and dropped
    std::vector<std::vector<std::uint8_t>> spare_rows_;  // emptied, for reuse
    bool stopping_ = false;
    std::thread finder_;
    std::vector<std::thread> workers_;
};

}  // namespace

int page_worker_count(bool rows, long data_bytes) {
    return walk_thread_count(rows, data_bytes);
}

ParallelWalk walk_pages_in_parallel(int fd, int workers, std::size_t row_limit,
                                    const std::function<void(DecodedPage&)>& take) {
    ParallelWalk result;
    struct stat st = {};
    if (workers < 1 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > fax_offset_limit) {
        return result;  // the sequential walk tells what is wrong
    }
    std::optional<Walks> started;
    try {
        started.emplace(fd, workers, row_limit);
    } catch (const std::system_error&) {
        return result;
    }
    Walks& walks = *started;
    long position = fax_header_size * 8L;  // where the sequential walk stands, in bits
    DecodedPage page;
    for (std::size_t n = 0;; ++n) {
        Piece* piece = walks.wait_for(n);
        // The first walk starts where the sequential one does, and is the same walk; a later
        // one must start where the page before it ended and have seen nothing of its window.
        const bool counts = piece != nullptr && piece->usable && piece->start * 8L == position &&
                            (n == 0 || (!piece->check.resynchronised &&
                                        piece->check.longest_line <= safe_line_bytes));
        if (!counts) {
            return result;
        }
        const bool stopped = piece->check.stopped_at >= 0;
        if (stopped && walks.is_last_guess(n)) {
            return result;  // an RTC of another form: the next page's start is not guessed
        }
        if (!piece->scan.pages.empty()) {
            page.summary = piece->scan.pages.front();
            std::swap(page.rows, piece->rows);
            take(page);
            result.scan.pages.push_back(page.summary);
            add_counts(result.scan.bad, page.summary.bad);
        }
        if (!stopped) {
            result.scan.data_bytes = piece->start + piece->scan.data_bytes - fax_header_size;
            result.complete = true;
            return result;
        }
        position = piece->check.stopped_at;
        walks.taken(n + 1);
    }
}

FaxScan index_pages(std::FILE* stream) {
    struct stat st = {};
    const int fd = ::fileno(stream);
    // Read at offsets, and again from the start when the walks do not take the whole file: a
    // regular file only, which a pipe is not; and one large enough to be worth the threads.
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int workers =
        regular ? page_worker_count(false, static_cast<long>(st.st_size) - fax_header_size) : 0;
    if (workers > 0) {
        FaxScan header;
        std::uint8_t bytes[fax_header_size];
        const std::size_t got = std::fread(bytes, 1, sizeof bytes, stream);
        if (!std::ferror(stream)) {
            header.header_bytes = static_cast<long>(got);
            parse_fax_header(header.info, bytes, got);
        }
        if (header.info.is_fax) {
            ParallelWalk walk = walk_pages_in_parallel(fd, workers, 0, [](DecodedPage&) {});
            if (walk.complete) {
                walk.scan.info = header.info;
                walk.scan.header_bytes = header.header_bytes;
                return walk.scan;
            }
        }
        if (std::fseek(stream, 0, SEEK_SET) != 0) {
            throw ToolError("cannot read the input a second time: " + system_message(errno));
        }
        std::clearerr(stream);
    }
    return scan_fax(stream, nullptr);
}

}  // namespace plyfax
