// The Group 4 coding of a whole file: the pool of coders, and the walk that feeds it.
#include "plyfax/formats/g4_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "faxdata/t4.h"
#include "plyfax/formats/g4_coder.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/threads.h"
#include "plyfax/pages/page_workers.h"

namespace plyfax {

namespace {

[[noreturn]] void file_changed() {
    throw ToolError(file_changed_text);
}

// Group 4 coders on threads of their own: the walk decodes, the pool codes pages side by side,
// each on its own libtiff handle. Jobs are taken in the order given; a job's result comes back
// through its Result. A coder that fails ends its thread, and the failure reaches the walk at
// its next wait (WorkerThreads' rule).
class G4Pool {
  public:
    struct Result {
        bool done = false;
        std::vector<std::uint8_t> data;
    };

    G4Pool(int threads, bool msb_first) : msb_first_(msb_first) {
        // A failed coder wakes the walk; the lock orders the wake after the walk's test.
        threads_.emplace(threads, [this](int) { work(); }, [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            lock.unlock();
            finished_.notify_all();
        });
    }
    ~G4Pool() { stop(); }
    G4Pool(const G4Pool&) = delete;
    G4Pool& operator=(const G4Pool&) = delete;

    // Threads that run; none when none could start.
    int started() const { return threads_->started(); }

    std::shared_ptr<Result> submit(std::vector<std::uint8_t> rows) {
        auto result = std::make_shared<Result>();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back({std::move(rows), result});
        }
        wake_.notify_one();
        return result;
    }

    // The coded page of `result`, once it is done; a coder's failure, rethrown here.
    std::vector<std::uint8_t> wait(Result& result) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [&] { return result.done || threads_->failed(); });
            if (result.done) {
                return std::move(result.data);
            }
        }
        stop();
        threads_->join();  // rethrows the coder's failure
        throw ToolError("cannot code a page: its coding thread ended");  // taken by an earlier wait
    }

  private:
    struct Job {
        std::vector<std::uint8_t> rows;
        std::shared_ptr<Result> result;
    };

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

    void work() {
        G4PageCoder coder(msb_first_);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_ || jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            coder.begin();
            for (std::size_t at = 0; at < job.rows.size(); at += t4_line_bytes) {
                coder.row(job.rows.data() + at);
            }
            std::vector<std::uint8_t> data = coder.finish();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                job.result->data = std::move(data);
                job.result->done = true;
            }
            finished_.notify_all();
        }
    }

    bool msb_first_;
    std::mutex mutex_;
    std::condition_variable wake_;      // a job came, or the pool stops
    std::condition_variable finished_;  // a job is done, or a coder failed
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::optional<WorkerThreads> threads_;  // last: they end before the state they use
};

// Coding threads for Group 4: as many as the cores, up to this many. Measured with
// bench/pdf_bench.sh on 200 test-chart pages: the walk that decodes the rows keeps about eight
// coders busy.
constexpr int g4_threads_max = 8;
// A page whose rows pass this many bytes (about 9,700 lines; a B4 page at Fine has about
// 2,800) is coded as its rows come, on the walk's thread, so that memory stays flat for a page
// of any length.
constexpr std::size_t g4_held_rows_max = 2u << 20;

// Threads pay from this average page size on: below it the hand-overs cost more than the coding.
constexpr long g4_threads_from_page_bytes = 2048;

// The coding threads wanted for `scan`; WorkerThreads caps them by PLYFAX_THREADS.
int g4_thread_count(const FaxScan& scan) {
    const int cores = core_count();
    const auto pages = static_cast<long>(scan.pages.size());
    if (pages < 2 || cores < 2 || scan.data_bytes / pages < g4_threads_from_page_bytes) {
        return 0;
    }
    return std::min(cores, g4_threads_max);
}

// Hands the pages to the pool or codes them here, and gives them to `take` in order.
class G4Walk : public RowSink {
  public:
    G4Walk(const FaxScan& scan, bool msb_first, const G4PageTake& take)
        : scan_(scan), take_(take), coder_(msb_first) {
        const int threads = g4_thread_count(scan);
        if (threads > 0) {
            pool_ = std::make_unique<G4Pool>(threads, msb_first);
            if (pool_->started() == 0) {
                pool_.reset();  // no thread to be had: every page is coded here
            }
        }
    }

    bool parallel() const { return pool_ != nullptr; }

    // A page decoded on the walk's threads, rows and all: coded on the pool.
    void take(DecodedPage& page) {
        const std::size_t index = next_index();
        check(index, page.summary);
        pending_.push_back({index, static_cast<long>(page.rows.size() / t4_line_bytes),
                            pool_->submit(std::move(page.rows))});
        page.rows = {};
        ++taken_;
        drain(2 * static_cast<std::size_t>(g4_threads_max));
    }

    bool begin_page(int number) override {
        const auto index = static_cast<std::size_t>(number - 1);
        if (index >= scan_.pages.size()) {
            file_changed();
        }
        // The pages the parallel walk took already.
        skipping_ = index < taken_;
        rows_ = 0;
        held_.clear();
        streaming_ = pool_ == nullptr;
        if (!skipping_ && streaming_) {
            coder_.begin();
        }
        return !skipping_;
    }

    void row(const std::uint8_t* line, const LineReport&) override {
        ++rows_;
        if (streaming_) {
            coder_.row(line);
            return;
        }
        held_.insert(held_.end(), line, line + t4_line_bytes);
        if (held_.size() > g4_held_rows_max) {
            // The pages before go out first, then this one as it comes.
            drain(0);
            streaming_ = true;
            coder_.begin();
            for (std::size_t at = 0; at < held_.size(); at += t4_line_bytes) {
                coder_.row(held_.data() + at);
            }
            held_.clear();
            held_.shrink_to_fit();
        }
    }

    bool end_page(const PageSummary& page) override {
        if (skipping_) {
            return true;
        }
        const std::size_t index = next_index();
        check(index, page);
        if (streaming_) {
            drain(0);
            take_(index, rows_, coder_.finish());
            ++handed_;
        } else {
            pending_.push_back({index, rows_, pool_->submit(std::move(held_))});
            held_ = {};
            drain(2 * static_cast<std::size_t>(g4_threads_max));
        }
        return true;
    }

    // The pages still being coded, handed over once they are done.
    void finish() { drain(0); }

  private:
    struct Pending {
        std::size_t index;
        long rows;
        std::shared_ptr<G4Pool::Result> data;
    };

    // The page the walk gives is the one the index has at that place.
    void check(std::size_t index, const PageSummary& page) const {
        if (index >= scan_.pages.size() || page.data_start != scan_.pages[index].data_start ||
            page.lines != scan_.pages[index].lines) {
            file_changed();
        }
    }

    std::size_t next_index() const {
        return pending_.empty() ? handed_ : pending_.back().index + 1;
    }

    void drain(std::size_t keep) {
        while (pending_.size() > keep) {
            Pending p = std::move(pending_.front());
            pending_.pop_front();
            take_(p.index, p.rows, pool_->wait(*p.data));
            ++handed_;
        }
    }

    const FaxScan& scan_;
    const G4PageTake& take_;
    G4PageCoder coder_;
    std::vector<std::uint8_t> held_;
    bool streaming_ = false;
    bool skipping_ = false;
    long rows_ = 0;
    std::size_t taken_ = 0;   // pages the parallel walk gave
    std::size_t handed_ = 0;  // pages given to take_
    std::deque<Pending> pending_;
    std::unique_ptr<G4Pool> pool_;  // last: its threads stop before the rest goes
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void code_pages_as_g4(const FaxScan& scan, int source, bool msb_first, const G4PageTake& take) {
    G4Walk walk(scan, msb_first, take);
    const int workers = walk.parallel() ? page_worker_count(true, scan.data_bytes) : 0;
    if (workers > 0) {
        const ParallelWalk parallel = walk_pages_in_parallel(
            source, workers, g4_held_rows_max, [&walk](DecodedPage& page) { walk.take(page); });
        if (parallel.complete) {
            if (parallel.scan.pages.size() != scan.pages.size()) {
                file_changed();
            }
            walk.finish();
            return;
        }
    }
    std::unique_ptr<std::FILE, FileCloser> stream(stream_from_start(source));
    if (scan_fax(stream.get(), &walk).pages.size() != scan.pages.size()) {
        file_changed();
    }
    walk.finish();
}

}  // namespace plyfax
