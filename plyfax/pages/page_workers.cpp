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

// A piece's end that no page reaches: the last piece walks to the end of the data.
constexpr long no_end = -1;

// Holds the rows of a piece's pages, one after the other, and stops the walk at the end of the
// first page that reaches the piece's end, or of a page with more rows than are held (`over`:
// that page, the piece's last, is left to the sequential walk).
class PieceRows : public RowSink {
  public:
    PieceRows(std::vector<std::uint8_t>& rows, std::vector<std::size_t>& row_ends,
              std::size_t limit, long end, bool& over)
        : rows_(rows), row_ends_(row_ends), limit_(limit), end_(end), over_(over) {}
    bool begin_page(int) override {
        page_begin_ = rows_.size();
        return limit_ != 0;
    }
    void row(const std::uint8_t* line, const LineReport&) override {
        if (over_) {
            return;
        }
        if (rows_.size() - page_begin_ + t4_line_bytes > limit_) {
            over_ = true;
            rows_.resize(page_begin_);
            return;
        }
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const PageSummary& page) override {
        row_ends_.push_back(rows_.size());
        return !over_ && (end_ == no_end || page.end < end_);
    }

  private:
    std::vector<std::uint8_t>& rows_;
    std::vector<std::size_t>& row_ends_;
    std::size_t limit_;
    long end_;
    bool& over_;
    std::size_t page_begin_ = 0;
};

// One walk over a run of pages, from a guessed start to the first page end at or past a later
// guess (the next piece's start), or to the end of the data.
struct Piece {
    long start = 0;     // file offset
    long end = no_end;  // the next piece's start
    bool ready = false;
    bool usable = false;  // ran to its end without an error
    bool over = false;    // its last page has more rows than are held, and is not held
    FaxScan scan;         // its pages, or none
    WalkCheck check;
    std::vector<std::uint8_t> rows;     // the rows of its pages, one after the other
    std::vector<std::size_t> row_ends;  // where each page's rows end in `rows`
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
    Walks(int fd, int workers, std::size_t row_limit, std::size_t batch_bytes)
        : fd_(fd),
          row_limit_(row_limit),
          batch_bytes_(static_cast<long>(std::max<std::size_t>(batch_bytes, 1))),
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
                   (found_all_ && next_ >= starts_.size() && n >= done_ + pieces_.size()) ||
                   stopping_;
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
                // A piece takes the guesses up to the first one a batch's bytes on, which
                // must have been found, unless none is to come.
                changed_.wait(lock, [&] {
                    return stopping_ ||
                           (next_ < starts_.size() && pieces_.size() < window_ &&
                            (found_all_ || starts_.back() >= starts_[next_] + batch_bytes_)) ||
                           (found_all_ && next_ >= starts_.size());
                });
                if (stopping_ || next_ >= starts_.size()) {
                    return;
                }
                pieces_.emplace_back();
                piece = &pieces_.back();
                piece->start = starts_[next_];
                const auto end = std::lower_bound(starts_.begin() + static_cast<long>(next_) + 1,
                                                  starts_.end(), piece->start + batch_bytes_);
                next_ = static_cast<std::size_t>(end - starts_.begin());
                piece->end = end == starts_.end() ? no_end : *end;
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
            PieceRows sink(piece.rows, piece.row_ends, row_limit_, piece.end, piece.over);
            piece.scan =
                scan_pages_from(PieceSource{fd_, piece.start}, piece.start, &sink, piece.check);
            piece.usable = true;
        } catch (const std::exception&) {
            // The sequential walk will meet the same failure, and tell it.
            piece.usable = false;
        }
    }

    int fd_;
    std::size_t row_limit_;
    long batch_bytes_;  // of page data a piece covers at least, unless the data ends first
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<long> starts_;  // guessed page starts, rising
    bool found_all_ = false;    // the guesses are complete
    std::size_t next_ = 0;      // the first guess of the next piece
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
        // A piece stops only at a page end at or past the next piece's start; it has no next
        // piece when it does not stop.
        const bool stopped = piece->check.stopped_at >= 0;
        const std::size_t count =
            piece->scan.pages.size() - (piece->over && !piece->scan.pages.empty() ? 1 : 0);
        for (std::size_t i = 0; i < count; ++i) {
            page.summary = piece->scan.pages[i];
            if (count == 1 && !piece->over) {
                std::swap(page.rows, piece->rows);
            } else {
                const auto rows = piece->rows.begin();
                page.rows.assign(rows + static_cast<long>(i == 0 ? 0 : piece->row_ends[i - 1]),
                                 rows + static_cast<long>(piece->row_ends[i]));
            }
            take(page);
            result.scan.pages.push_back(page.summary);
            add_counts(result.scan.bad, page.summary.bad);
        }
        if (piece->over) {
            return result;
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
                                    const std::function<void(DecodedPage&)>& take,
                                    std::size_t batch_bytes) {
    ParallelWalk result;
    struct stat st = {};
    if (workers < 1 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > fax_offset_limit) {
        return result;  // the sequential walk tells what is wrong
    }
    Walks walks(fd, workers, row_limit, batch_bytes);
    if (!walks.running()) {
        return result;
    }
    // A piece that does not count ends the walk here; the threads' own failures end it too.
    result = take_pieces(walks, take);
    walks.finish();
    return result;
}

FaxScan index_pages(Input& in) {
    return index_pages(in, {});
}

FaxScan index_pages(Input& in, const std::function<void(const PageSummary&)>& found) {
    const int workers =
        in.regular() ? page_worker_count(false, static_cast<long>(in.size()) - fax_header_size) : 0;
    // Read at offsets: a regular file only, which a pipe is not (unless kept in one). The
    // header is the one the input read when it was opened.
    if (workers > 0 && in.regular() && in.fax_header().is_fax != 0) {
        ParallelWalk walk = walk_pages_in_parallel(in.fd(), workers, 0, [&](DecodedPage& page) {
            if (found) {
                found(page.summary);
            }
        });
        if (walk.complete) {
            walk.scan.info = in.fax_header();
            walk.scan.header_bytes = in.fax_header_bytes();
            return walk.scan;
        }
    }
    return scan_fax(in.stream(), nullptr);
}

}  // namespace plyfax
