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

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/input.h"
#include "plyfax/io/threads.h"
#include "plyfax/pages/work_threads.h"

namespace plyfax {

namespace {

// The bytes of the file from `offset` on, read at offsets of their own, for one walk: walks on
// several threads do not share a file position.
struct PieceSource {
    int fd;
    off_t offset;

    std::ptrdiff_t operator()(std::uint8_t* buffer, std::size_t size) {
        const ssize_t got = pread_all_signals(fd, buffer, size, offset);
        if (got > 0) {
            offset += got;
        }
        return got;
    }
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
        // Thread 0 finds the pages' starts, the others decode. A thread that fails ends the
        // walk: the waits see it, and finish() tells it.
        threads_.emplace(
            workers + 1, [this](int i) { i == 0 ? find_starts() : work(); },
            [this] {
                {
                    const std::lock_guard lock(mutex_);
                    stopping_ = true;
                }
                changed_.notify_all();
            });
    }
    ~Walks() { stop(); }
    // Whether a finder and a decoder are running; without, the caller walks the file itself.
    bool running() const { return threads_->started() >= 2; }
    // Ends the threads; throws what one of them threw.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        threads_->join();
    }
    Walks(const Walks&) = delete;
    Walks& operator=(const Walks&) = delete;

    // Waits for piece n (the one after those taken so far) and gives it; null when there is
    // none: the guesses ran out before the data did.
    Piece* wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return (n < done_ + pieces_.size() && pieces_[n - done_].ready) ||
                   (found_all_ && n >= starts_.size()) || stopping_;
        });
        return n < done_ + pieces_.size() && pieces_[n - done_].ready ? &pieces_[n - done_]
                                                                      : nullptr;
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
        changed_.wait(lock, [&] { return found_all_ || n + 1 < starts_.size() || stopping_; });
        return n + 1 >= starts_.size();
    }

  private:
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        threads_.reset();  // joins
    }

    void find_starts() {
        constexpr std::size_t chunk = 1 << 18;
        constexpr std::size_t overlap = t4_guess_overlap;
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
            std::vector<std::size_t> ends;
            const std::size_t keep = t4_guess_page_starts({buffer.data(), size}, ends);
            std::vector<long> found;
            for (const std::size_t e : ends) {
                found.push_back(static_cast<long>(base) + static_cast<long>(e));
            }
            if (!found.empty()) {
                {
                    const std::lock_guard lock(mutex_);
                    starts_.insert(starts_.end(), found.begin(), found.end());
                }
                changed_.notify_all();
            }
            kept = keep;
            std::memmove(buffer.data(), buffer.data() + size - kept, kept);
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
            FirstPage sink(piece.rows, row_limit_);
            piece.scan =
                scan_pages_from(PieceSource{fd_, piece.start}, piece.start, &sink, piece.check);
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
    std::optional<WorkerThreads> threads_;  // last: they end before the state they use
};

ParallelWalk take_pieces(Walks& walks, const std::function<void(DecodedPage&)>& take) {
    ParallelWalk result;
    long position = fax_header_size * 8L;  // where the sequential walk stands, in bits
    DecodedPage page;
    for (std::size_t n = 0;; ++n) {
        Piece* piece = walks.wait_for(n);
        // The first walk starts where the sequential one does, and is the same walk; a later
        // one must start where the page before it ended and have no result that another
        // window of the file might have changed.
        const bool counts = piece != nullptr && piece->usable && piece->start * 8L == position &&
                            (n == 0 || !piece->check.window_dependent);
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
    Walks walks(fd, workers, row_limit);
    if (!walks.running()) {
        return result;
    }
    // A piece that does not count ends the walk here; the threads' own failures end it too.
    result = take_pieces(walks, take);
    walks.finish();
    return result;
}


FaxScan index_pages(Input& in) {
    const int workers =
        in.regular() ? page_worker_count(false, static_cast<long>(in.size()) - fax_header_size) : 0;
    // Read at offsets: a regular file only, which a pipe is not (unless kept in one). The
    // header is the one the input read when it was opened.
    if (workers > 0 && in.regular() && in.fax_header().is_fax != 0) {
        ParallelWalk walk = walk_pages_in_parallel(in.fd(), workers, 0, [](DecodedPage&) {});
        if (walk.complete) {
            walk.scan.info = in.fax_header();
            walk.scan.header_bytes = in.fax_header_bytes();
            return walk.scan;
        }
    }
    return scan_fax(in.stream(), nullptr);
}

}  // namespace plyfax
