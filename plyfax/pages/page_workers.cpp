#include "plyfax/pages/page_workers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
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
// first page that reaches the piece's end, of a page with more rows than are held (`over`:
// that page, the piece's last, is left to the sequential walk), or of its `most_pages`th page
// (0: no such limit).
class PieceRows : public RowSink {
  public:
    PieceRows(std::vector<std::uint8_t>& rows, std::vector<std::size_t>& row_ends,
              std::size_t limit, long end, bool& over, long most_pages)
        : rows_(rows),
          row_ends_(row_ends),
          limit_(limit),
          end_(end),
          over_(over),
          most_pages_(most_pages) {}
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
        return !over_ && (end_ == no_end || page.end < end_) &&
               (most_pages_ == 0 || static_cast<long>(row_ends_.size()) < most_pages_);
    }

  private:
    std::vector<std::uint8_t>& rows_;
    std::vector<std::size_t>& row_ends_;
    std::size_t limit_;
    long end_;
    bool& over_;
    long most_pages_;
    std::size_t page_begin_ = 0;
};

// One walk over a run of pages, from a guessed start to the first page end at or past a later
// guess (the next piece's start), or to the end of the data.
struct Piece {
    long start = 0;     // file offset
    long end = no_end;  // the next piece's start
    long most_pages = 0;  // the pages it walks at most; 0: no limit
    bool ready = false;
    bool usable = false;  // ran to its end without an error
    bool over = false;    // its last page has more rows than are held, and is not held
    FaxScan scan;         // its pages, or none
    WalkCheck check;
    std::vector<std::uint8_t> rows;     // the rows of its pages, one after the other
    std::vector<std::size_t> row_ends;  // where each page's rows end in `rows`
    // A walk of the same pages that another thread began, when the pieces before this one had
    // all been taken but this one, on a thread that may have been held up (a twin); the walk
    // that ends first counts, and both give the same. The piece stays until both have ended.
    int walking = 0;               // threads walking it, its own or its twin's
    std::unique_ptr<Piece> twin;   // the piece's twin, once begun
    Piece* original = nullptr;     // a twin's piece
    Piece* walked = nullptr;       // once ready: the walk that ended first, this or its twin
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

// Where the hand-over of the pieces' pages stands.
struct HandOver {
    std::size_t next = 0;                  // the piece to take next
    long position = fax_header_size * 8L;  // where the sequential walk stands, in bits
    bool ended = false;                    // the walk ends: `result` is all it gives
    ParallelWalk result;
    DecodedPage page;
};

// Hands the pages of piece h.next (null: there is none, the guesses ran out before the data
// did) over to `take`, in order; false when the walk ends with it: the piece does not count,
// the data ends, or (with a last page) that page has been handed over.
bool take_piece(Piece* ready, HandOver& h, const std::function<void(DecodedPage&)>& take,
                long last_page) {
    Piece* const piece = ready == nullptr ? nullptr : ready->walked;
    // The first walk starts where the sequential one does, and is the same walk; a later
    // one must start where the page before it ended and have no result that another window
    // of the file might have changed.
    const bool counts = piece != nullptr && piece->usable && piece->start * 8L == h.position &&
                        (h.next == 0 || !piece->check.window_dependent);
    if (!counts) {
        return false;
    }
    // A piece stops only at a page end at or past the next piece's start; it has no next
    // piece when it does not stop.
    const bool stopped = piece->check.stopped_at >= 0;
    const std::size_t count =
        piece->scan.pages.size() - (piece->over && !piece->scan.pages.empty() ? 1 : 0);
    DecodedPage& page = h.page;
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
        h.result.scan.pages.push_back(page.summary);
        add_counts(h.result.scan.bad, page.summary.bad);
    }
    if (piece->over) {
        return false;
    }
    if (!stopped) {
        h.result.scan.data_bytes = piece->start + piece->scan.data_bytes - fax_header_size;
        h.result.complete = true;
        return false;
    }
    if (last_page != 0 && static_cast<long>(h.result.scan.pages.size()) >= last_page) {
        return false;
    }
    h.position = piece->check.stopped_at;
    ++h.next;
    return true;
}

class Walks {
  public:
    // `file_size`: the bytes of the file, whose page data the searches cover. `last_page`: only
    // the pages up to that one are wanted (0: all of them). `spare`, when set, is run by each
    // worker once every page has been handed over (handed_over()). `take`, when given, is
    // handed the pages by whichever thread finds the next piece walked, the caller's or a
    // worker's, one thread at a time (hand_over_all()); else the caller takes them itself
    // (wait_for()). `few_guesses`: a guess of a page start a searched block (first_only_).
    Walks(int fd, long file_size, int workers, std::size_t row_limit, std::size_t batch_bytes,
          long last_page, bool few_guesses, std::function<void()> spare,
          const std::function<void(DecodedPage&)>* take = nullptr)
        : fd_(fd),
          row_limit_(row_limit),
          batch_bytes_(static_cast<long>(std::max<std::size_t>(batch_bytes, 1))),
          last_page_(last_page),
          first_only_(few_guesses),
          // Held rows cost memory; an index costs little, and the workers need not wait for
          // the caller to take it.
          window_(row_limit == 0 ? std::numeric_limits<std::size_t>::max() / 2
                                 : static_cast<std::size_t>(workers) + 1),
          // Rows are the caller's to take at once; an index is taken in an instant, and the
          // caller is better used walking than waiting.
          helping_(row_limit == 0),
          searches_(static_cast<std::size_t>(std::max(
              0L, (file_size - fax_header_size + page_search_bytes - 1) / page_search_bytes))),
          found_(searches_),
          spare_(std::move(spare)),
          take_(take) {
        starts_.push_back(fax_header_size);
        found_all_ = searches_ == 0;
        if (last_page_ != 0) {
            // The first page is the caller's, which walks it while the threads start and
            // the first guesses are found: it needs no guess to end it.
            pieces_.emplace_back();
            first_ = &pieces_.back();
            first_->start = fax_header_size;
            first_->most_pages = 1;
            first_->walking = 1;
            next_ = 1;
        }
        // Every thread searches and walks, whichever is due. A thread that fails ends the
        // walk: the waits see it, and finish() tells it.
        threads_.emplace(
            workers + 1, [this](int) { work(); },
            [this] {
                {
                    const std::lock_guard lock(mutex_);
                    stopping_ = true;
                }
                wake_all();
            });
    }
    ~Walks() { stop(); }
    // Whether a worker is running; without, the caller walks the file itself.
    bool running() const { return threads_->started() >= 1; }
    // Every page of the data has been handed over: the workers run the spare work, if any.
    void handed_over() {
        {
            const std::lock_guard lock(mutex_);
            handed_over_ = true;
        }
        work_.notify_all();
    }
    // Ends the threads; throws what one of them threw.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_all();
        threads_->join(walk_spin_ns);
    }
    Walks(const Walks&) = delete;
    Walks& operator=(const Walks&) = delete;

    // With a last page: walks the first page, on the calling thread.
    void walk_first_page() {
        if (first_ == nullptr) {
            return;
        }
        decode(*first_);
        std::unique_lock lock(mutex_);
        walked(*first_, lock);
    }

    // With a `take`: hands the pages over until the walk ends, searching and walking as the
    // workers do while no piece is to be taken. Gives what the walk gave, unless a thread
    // failed (finish() tells it).
    ParallelWalk hand_over_all() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if ((hand_.ended || stopping_) && !handing_) {
                return std::move(hand_.result);
            }
            if (hand_over_due()) {
                hand_over(lock);
            } else if (!helping_ || !(all_given() ? run_twin(lock) : run_job(lock, search_buffer_))) {
                ready_.wait(lock);
            }
        }
    }

    // Waits for piece n (the one after those taken so far) and gives it; null when there is
    // none: the guesses ran out before the data did. While it waits, the caller searches and
    // walks as the workers do, when it helps.
    Piece* wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (n < done_ + pieces_.size() && pieces_[n - done_].ready) {
                return &pieces_[n - done_];
            }
            if ((all_given() && n >= done_ + pieces_.size()) || stopping_) {
                return nullptr;
            }
            if (!helping_ || !run_job(lock, search_buffer_)) {
                ready_.wait(lock);
            }
        }
    }
    // The piece before n has been taken: its memory goes, and a worker may start another.
    void taken(std::size_t n) {
        bool room = false;
        {
            const std::lock_guard lock(mutex_);
            room = drop_taken(n);
        }
        if (room) {
            work_.notify_all();
        }
    }

  private:
    // What a search found: the pattern's first bytes (file offsets), in order.
    struct Found {
        bool done = false;
        bool last = false;  // the data ended in it, or could not be read
        std::vector<long> at;
    };

    // The guesses a piece may start from. With a last page, the first last_page_: where every
    // guess is a page start, the one at index k is page k + 1, and a page past the last is not
    // wanted. (Where guesses are wrong, the pieces may end before the last page; the caller
    // then walks the file itself.) Under the lock.
    std::size_t piece_starts() const {
        return last_page_ == 0 ? starts_.size()
                               : std::min(starts_.size(), static_cast<std::size_t>(last_page_));
    }
    // Whether every piece there will be has been given to a worker. Under the lock.
    bool all_given() const {
        return next_ >= piece_starts() &&
               (found_all_ ||
                (last_page_ != 0 && starts_.size() >= static_cast<std::size_t>(last_page_)));
    }
    // Whether a piece can be given: it takes the guesses up to the first one a batch's bytes
    // on, which must have been found, unless none is to come. Under the lock.
    bool piece_due() const {
        return next_ < piece_starts() && pieces_.size() < window_ &&
               (found_all_ || starts_.back() >= starts_[next_] + batch_bytes_);
    }
    bool search_due() const { return !found_all_ && next_search_ < searches_; }
    // Searching comes first while few guesses are left for the pieces to come, so that the
    // walks do not run dry; else walking does.
    bool search_first() const {
        return search_due() && starts_.size() - std::min(next_, starts_.size()) < guesses_ahead;
    }

    void wake_all() {
        work_.notify_all();
        ready_.notify_all();
    }

    // Drops the pieces before n, taken; whether the window was full. Under the lock.
    bool drop_taken(std::size_t n) {
        const bool room = pieces_.size() >= window_;
        while (done_ < n && pieces_.front().walking == 0) {
            // Its rows' memory serves a later piece.
            std::vector<std::uint8_t>& rows = pieces_.front().rows;
            if (rows.capacity() != 0 && spare_rows_.size() < window_ + 2) {
                rows.clear();
                spare_rows_.push_back(std::move(rows));
            }
            pieces_.pop_front();
            ++done_;
        }
        return room;
    }

    // Whether a thread may take the next piece now: it is walked, or none is to come, and no
    // other thread is taking one. Under the lock.
    bool hand_over_due() const {
        if (take_ == nullptr || handing_ || hand_.ended || stopping_) {
            return false;
        }
        const std::size_t n = hand_.next;
        return n < done_ + pieces_.size() ? pieces_[n - done_].ready
                                          : all_given();
    }

    // Takes the pieces walked, in order, while one is due, with the lock let go meanwhile: on
    // the thread that walked or searched what made it due, so that no hand-over waits for
    // one thread to be run. At the end, every page handed over starts the spare work.
    void hand_over(std::unique_lock<std::mutex>& lock) {
        while (hand_over_due()) {
            const std::size_t n = hand_.next;
            Piece* piece = n < done_ + pieces_.size() ? &pieces_[n - done_] : nullptr;
            handing_ = true;
            lock.unlock();
            bool more = false;
            try {
                more = take_piece(piece, hand_, *take_, last_page_);
            } catch (...) {
                // The walk ends with it: no other thread takes the piece again.
                lock.lock();
                handing_ = false;
                hand_.ended = true;
                stopping_ = true;
                wake_all();
                throw;
            }
            lock.lock();
            handing_ = false;
            if (!more || stopping_) {
                hand_.ended = hand_.ended || !more;
                handed_over_ = handed_over_ || hand_.result.complete;
                wake_all();
                return;
            }
            if (drop_taken(hand_.next)) {
                work_.notify_all();
            }
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_all();
        threads_.reset();  // joins
    }

    // Runs a search or a walk, whichever is due, with the lock let go meanwhile; false when
    // neither is.
    bool run_job(std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buffer) {
        if (search_first() || (search_due() && !piece_due())) {
            const std::size_t k = next_search_++;
            lock.unlock();
            Found found = search(k, buffer);
            lock.lock();
            found_[k] = std::move(found);
            merge_found();
            hand_over(lock);  // when the guesses have run out
            return true;
        }
        if (!piece_due()) {
            return false;
        }
        pieces_.emplace_back();
        Piece* piece = &pieces_.back();
        piece->start = starts_[next_];
        piece->most_pages = last_page_ == 0 ? 0 : last_page_ - static_cast<long>(next_);
        piece->walking = 1;
        const auto end = std::lower_bound(starts_.begin() + static_cast<long>(next_) + 1,
                                          starts_.end(), piece->start + batch_bytes_);
        next_ = static_cast<std::size_t>(end - starts_.begin());
        piece->end = end == starts_.end() ? no_end : *end;
        if (!spare_rows_.empty()) {
            piece->rows = std::move(spare_rows_.back());
            spare_rows_.pop_back();
        }
        const bool all = all_given();
        lock.unlock();
        if (all) {
            // Idle workers end now rather than when the walk is over, and a caller waiting
            // past the last piece hears of it.
            wake_all();
        }
        decode(*piece);
        lock.lock();
        walked(*piece, lock);
        return true;
    }

    // A walk has ended: the first of its piece's counts, and is taken on. Under the lock.
    void walked(Piece& walk, std::unique_lock<std::mutex>& lock) {
        Piece& piece = walk.original != nullptr ? *walk.original : walk;
        --piece.walking;
        if (piece.ready) {
            // Its twin was first; the piece, if taken, may go now (a thread taking pieces
            // drops it itself).
            if (take_ != nullptr && !handing_ && drop_taken(hand_.next)) {
                work_.notify_all();
            }
            return;
        }
        piece.walked = &walk;
        piece.ready = true;
        if (take_ != nullptr) {
            hand_over(lock);
        } else if (&piece == &pieces_.front()) {
            ready_.notify_one();
        }
    }

    // Once every piece has been given: walks again the next piece to be taken, when it is
    // still being walked by one thread alone, which may have been held up (on a busy machine,
    // for milliseconds), while every piece after it waits; false when there is none. With
    // the lock let go meanwhile. The index only: rows are not held twice.
    bool run_twin(std::unique_lock<std::mutex>& lock) {
        // While a thread takes pieces, the next one is its to find.
        if (take_ == nullptr || row_limit_ != 0 || stopping_ || handing_ || hand_.ended ||
            hand_.next >= done_ + pieces_.size()) {
            return false;
        }
        Piece& piece = pieces_[hand_.next - done_];
        if (piece.ready || piece.twin != nullptr || piece.walking != 1) {
            return false;
        }
        piece.twin = std::make_unique<Piece>();
        Piece& twin = *piece.twin;
        twin.start = piece.start;
        twin.end = piece.end;
        twin.most_pages = piece.most_pages;
        twin.original = &piece;
        ++piece.walking;
        lock.unlock();
        decode(twin);
        lock.lock();
        walked(twin, lock);
        return true;
    }

    // Search k: the patterns that begin in its bytes, found from its first byte on (as one
    // search of the whole data finds them, but for patterns that overlap one across its start:
    // merge_found drops those, and the guesses may then differ a little from one search's,
    // which only the speed depends on); with a guess a block (first_only_), only the first of
    // them. Not under the lock.
    //
    // The block is read search_read_bytes at a time, each read with the first bytes of the
    // next, and searched on from the end of the last pattern found: the patterns of one
    // search of the whole block. A buffer of the whole block would be memory new to each
    // thread, a fault for each of its pages.
    Found search(std::size_t k, std::vector<std::uint8_t>& buffer) const {
        Found found;
        found.done = true;
        const long offset = fax_header_size + static_cast<long>(k) * page_search_bytes;
        const auto block = static_cast<std::size_t>(page_search_bytes);
        buffer.resize(search_read_bytes + t4_guess_overlap);
        std::vector<std::size_t> ends;
        std::size_t from = 0;  // in the block: every pattern that begins before it is found
        for (std::size_t part = 0; part < block && !found.last; part += search_read_bytes) {
            const std::size_t part_end = std::min(part + search_read_bytes, block);
            const std::size_t size = part_end - part + t4_guess_overlap;
            const ssize_t got =
                pread_all_signals(fd_, buffer.data(), size, offset + static_cast<long>(part));
            if (got < static_cast<ssize_t>(size)) {
                found.last = true;  // the walks meet the end, or the read error, themselves
            }
            const std::size_t skip = from - std::min(from, part);
            if (got <= static_cast<ssize_t>(skip)) {
                break;
            }
            ends.clear();
            t4_guess_page_starts({buffer.data() + skip, static_cast<std::size_t>(got) - skip},
                                 ends);
            for (const std::size_t e : ends) {
                const std::size_t first = part + skip + e - sizeof t4_rtc_bytes;
                if (first >= part_end) {
                    break;  // the next part's to find, or past the block
                }
                if (first_only_) {
                    found.at.push_back(start_of_run(offset + static_cast<long>(first),
                                                    buffer.data(),
                                                    offset + static_cast<long>(part)));
                    return found;
                }
                found.at.push_back(offset + static_cast<long>(first));
                from = first + sizeof t4_rtc_bytes;
            }
        }
        return found;
    }

    // Where the run of EOL pairs that the pattern at `at` is part of begins: our RTC is one
    // pair of EOLs in whole bytes three times over, so a pattern found inside a longer run
    // (an RTC after an RTC, which is no page's: six EOLs with no line before them) may begin
    // at any pair of it, but the page ends six EOLs after the run's start, where a walk from
    // the page before stops, and where a search of all patterns, from the left, finds one.
    // `read` holds the file's bytes from `read_at` on, up to `at` at least.
    long start_of_run(long at, const std::uint8_t* read, long read_at) const {
        constexpr long pair = sizeof t4_rtc_bytes / 3;
        static_assert(sizeof t4_rtc_bytes % 3 == 0);
        std::uint8_t before[pair];
        while (at - pair >= fax_header_size) {
            const std::uint8_t* bytes = read + (at - pair - read_at);
            if (at - pair < read_at) {
                if (pread_all_signals(fd_, before, sizeof before, at - pair) != pair) {
                    break;
                }
                bytes = before;
            }
            if (std::memcmp(bytes, t4_rtc_bytes, sizeof before) != 0) {
                break;
            }
            at -= pair;
        }
        return at;
    }

    // Adds the guesses of the searches ended so far, in order, to starts_. Under the lock.
    void merge_found() {
        const std::size_t before = starts_.size();
        const bool all_before = found_all_;
        while (!found_all_ && merged_ < searches_ && found_[merged_].done) {
            Found& f = found_[merged_];
            for (const long at : f.at) {
                if (at >= last_end_) {
                    last_end_ = at + static_cast<long>(sizeof t4_rtc_bytes);
                    starts_.push_back(last_end_);
                }
            }
            ++merged_;
            found_all_ = f.last || merged_ == searches_ ||
                         // The start after the last page's, where its piece may end, is the
                         // last one wanted.
                         (last_page_ != 0 && starts_.size() > static_cast<std::size_t>(last_page_));
            f.at = {};
        }
        if (starts_.size() != before || found_all_ != all_before) {
            work_.notify_all();
            if (all_given()) {
                ready_.notify_all();
            }
        }
    }

    void work() {
        std::vector<std::uint8_t> buffer;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // Spare work waits until every page has been handed over, when all the work
                // that the pages make is there to be done; a walk that ends otherwise has none.
                if (handed_over_ && spare_) {
                    break;
                }
                if (hand_over_due()) {
                    hand_over(lock);
                    continue;
                }
                if (stopping_) {
                    return;
                }
                if (all_given()) {
                    if (!run_twin(lock)) {
                        if (!spare_) {
                            return;
                        }
                        work_.wait(lock);
                    }
                } else if (!run_job(lock, buffer)) {
                    work_.wait(lock);
                }
            }
        }
        spare_();
    }

    // Not under the lock: the piece is this worker's until it is ready, and a deque keeps
    // its elements in place while others are added at its end.
    void decode(Piece& piece) {
        try {
            // Room for an A4 page at Fine from the start, rather than growing into it.
            if (row_limit_ != 0) {
                piece.rows.reserve(std::min<std::size_t>(row_limit_, std::size_t{1} << 19));
            }
            PieceRows sink(piece.rows, piece.row_ends, row_limit_, piece.end, piece.over,
                           piece.most_pages);
            piece.scan =
                scan_pages_from(PieceSource{fd_, piece.start}, piece.start, &sink, piece.check);
            piece.usable = true;
        } catch (const std::exception&) {
            // The sequential walk will meet the same failure, and tell it.
            piece.usable = false;
        }
    }

    // Guesses found ahead of the pieces given, below which searching comes first.
    static constexpr std::size_t guesses_ahead = 4;
    // Bytes of a search's block read at a time.
    static constexpr std::size_t search_read_bytes = 16 * 1024;

    int fd_;
    std::size_t row_limit_;
    long batch_bytes_;  // of page data a piece covers at least, unless the data ends first
    long last_page_;    // the last page wanted; 0: all
    // A search takes only the first guess of its block. A piece runs from one guess to the
    // first page end at or past a batch's bytes on, so a guess a block is enough for the
    // pieces of a walk of all the data, and the rest of the block is not read twice, by the
    // search and by a walk. A walk as far as a page that lies sooner walks further with it:
    // the guesses that it counts to tell where that page lies (piece_starts()) are then
    // fewer than the pages, and a few pieces past that page may be walked for nothing.
    bool first_only_;
    std::size_t window_;
    bool helping_;  // the caller searches and walks while it waits
    std::mutex mutex_;
    std::condition_variable work_;   // the workers wait here for a search or a walk to run
    std::condition_variable ready_;  // the caller waits here for its next piece
    std::size_t searches_;           // of the page data, page_search_bytes each
    std::size_t next_search_ = 0;    // the next to run
    std::vector<Found> found_;       // by search
    std::size_t merged_ = 0;         // searches whose guesses are in starts_
    long last_end_ = 0;              // the end of the last pattern in starts_
    std::vector<long> starts_;       // guessed page starts, rising
    bool found_all_ = false;         // the guesses are complete
    std::size_t next_ = 0;           // the first guess of the next piece
    std::deque<Piece> pieces_;       // pieces from done_ on, in the order of starts_
    Piece* first_ = nullptr;         // the caller's piece, the first page
    std::size_t done_ = 0;           // pieces taken and dropped
    std::vector<std::vector<std::uint8_t>> spare_rows_;  // emptied, for reuse
    std::vector<std::uint8_t> search_buffer_;            // the caller's, when it helps
    std::function<void()> spare_;                        // the workers', once all is handed over
    const std::function<void(DecodedPage&)>* take_;      // null: the caller takes the pages
    HandOver hand_;                                      // with take_
    bool handing_ = false;                               // a thread is taking a piece
    bool handed_over_ = false;                           // every page, and the data's end
    bool stopping_ = false;
    std::optional<WorkerThreads> threads_;  // last: they end before the state they use
};

// Hands the pieces' pages over in order on the calling thread, until one does not count, the
// data ends, or (with a last page) that page has been handed over.
ParallelWalk take_pieces(Walks& walks, const std::function<void(DecodedPage&)>& take,
                         long last_page) {
    HandOver h;
    while (take_piece(walks.wait_for(h.next), h, take, last_page)) {
        walks.taken(h.next);
    }
    return std::move(h.result);
}

// walk_pages_in_parallel, which stops once page `last_page` has been handed over (0: at the
// end of the data); pages after it may have been handed over too. `anywhere`: `take` may run
// on any of the walk's threads, one at a time, instead of on the calling thread only.
// `few_guesses`: the searches take a guess of a page start a block (Walks).
ParallelWalk walk_in_parallel(int fd, int workers, std::size_t row_limit,
                              const std::function<void(DecodedPage&)>& take,
                              std::size_t batch_bytes, long last_page, bool anywhere,
                              bool few_guesses, const std::function<void()>& spare = {}) {
    ParallelWalk result;
    struct stat st = {};
    if (workers < 1 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > fax_offset_limit) {
        return result;  // the sequential walk tells what is wrong
    }
    Walks walks(fd, static_cast<long>(st.st_size), workers, row_limit, batch_bytes, last_page,
                few_guesses, spare, anywhere ? &take : nullptr);
    if (!walks.running()) {
        return result;
    }
    walks.walk_first_page();
    // A piece that does not count ends the walk here; the threads' own failures end it too.
    result = anywhere ? walks.hand_over_all() : take_pieces(walks, take, last_page);
    if (result.complete) {
        walks.handed_over();
    }
    walks.finish();
    return result;
}

}  // namespace

int page_worker_count(bool rows, long data_bytes) {
    return walk_thread_count(rows, data_bytes);
}

ParallelWalk walk_pages_in_parallel(int fd, int workers, std::size_t row_limit,
                                    const std::function<void(DecodedPage&)>& take,
                                    std::size_t batch_bytes) {
    return walk_in_parallel(fd, workers, row_limit, take, batch_bytes, 0, false, false);
}

FaxScan index_pages(Input& in) {
    return index_pages(in, {});
}

namespace {

int index_workers(const Input& in) {
    // Read at offsets: a regular file only, which a pipe is not (unless kept in one). The
    // header is the one the input read when it was opened.
    return in.regular() && in.fax_header().is_fax != 0
               ? page_worker_count(false, static_cast<long>(in.size()) - fax_header_size)
               : 0;
}

}  // namespace

bool index_walks_on_workers(const Input& in) {
    return index_workers(in) > 0;
}

FaxScan index_pages(Input& in, const std::function<void(const PageSummary&)>& found,
                    const std::function<void()>& spare) {
    const int workers = index_workers(in);
    if (workers > 0) {
        ParallelWalk walk = walk_in_parallel(
            in.fd(), workers, 0,
            [&](DecodedPage& page) {
                if (found) {
                    found(page.summary);
                }
            },
            page_batch_bytes, 0, true, true, spare);
        if (walk.complete) {
            walk.scan.info = in.fax_header();
            walk.scan.header_bytes = in.fax_header_bytes();
            return walk.scan;
        }
    }
    return scan_fax(in.stream(), nullptr);
}

namespace {

// Stops the walk at the end of page `last`; or, when `hand_over` is set, at the end of the
// first page when the pages up to the last one look worth the workers (handed_over()).
class StopAfter : public RowSink {
  public:
    StopAfter(long last, const std::function<bool(const PageSummary&)>& hand_over)
        : last_(last), hand_over_(hand_over) {}
    bool begin_page(int number) override {
        number_ = number;
        return false;  // the index alone
    }
    void row(const std::uint8_t*, const LineReport&) override {}
    bool end_page(const PageSummary& page) override {
        if (number_ == 1 && number_ < last_ && page.finished && hand_over_ && hand_over_(page)) {
            handed_over_ = true;
            return false;
        }
        return number_ < last_;
    }
    bool handed_over() const { return handed_over_; }

  private:
    long last_;
    std::function<bool(const PageSummary&)> hand_over_;
    long number_ = 0;
    bool handed_over_ = false;
};

}  // namespace

ParallelWalk walk_first_pages_in_parallel(int fd, int workers, long last_page, bool far_in) {
    ParallelWalk walk = walk_in_parallel(
        fd, workers, 0, [](DecodedPage&) {}, page_batch_bytes, last_page, true, far_in);
    FaxScan& scan = walk.scan;
    const auto last = static_cast<std::size_t>(last_page);
    // The sequential walk stops at the end of the last page when that page is finished;
    // otherwise it goes on to the end of the data. The pages after it are dropped.
    if (scan.pages.size() >= last && scan.pages[last - 1].finished) {
        scan.pages.resize(last);
        scan.bad = {};
        for (const PageSummary& page : scan.pages) {
            add_counts(scan.bad, page.bad);
        }
        scan.data_bytes = 0;
        walk.complete = true;
    }
    return walk;
}

FaxScan index_first_pages(Input& in, long last_page) {
    if (last_page <= 0) {
        return index_pages(in);
    }
    // Threads cost more than a short walk saves: the walk starts on this thread, and the
    // first page's length tells how far the last page lies, roughly (pages of one file are
    // much alike), and whether that is far enough for the workers.
    const long data_bytes = in.regular() ? static_cast<long>(in.size()) - fax_header_size : 0;
    int workers = 0;
    bool far_in = false;
    auto worth_workers = [&](const PageSummary& first) {
        const long per_page = std::max(1L, first.end - fax_header_size);
        const long guess = last_page >= data_bytes / per_page ? data_bytes : per_page * last_page;
        // The last page about the end of the data (or past it): a guess a block costs less
        // than finding every page start, and few pages lie after that one.
        far_in = last_page >= (data_bytes - data_bytes / 16) / per_page;
        workers = page_worker_count(false, guess);
        return workers > 0;
    };
    StopAfter stop(last_page,
                   in.regular() ? std::function<bool(const PageSummary&)>(worth_workers) : nullptr);
    FaxScan scan = scan_fax(in.stream(), &stop);
    if (!stop.handed_over()) {
        return scan;
    }
    const ParallelWalk walk = walk_first_pages_in_parallel(in.fd(), workers, last_page, far_in);
    if (walk.complete) {
        scan.pages = walk.scan.pages;
        scan.bad = walk.scan.bad;
        scan.data_bytes = walk.scan.data_bytes;
        return scan;
    }
    // The workers could not take the pages so far: the sequential walk from the start.
    in.rewind();
    StopAfter plain(last_page, nullptr);
    return scan_fax(in.stream(), &plain);
}

}  // namespace plyfax
