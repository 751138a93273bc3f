// The Group 4 coding of a whole file: the pool of coders, and the walk that feeds it.
#include "plyfax/formats/g4_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "faxdata/t4.h"
#include "plyfax/formats/g4_coder.h"
#include "plyfax/io/failure.h"
#include "plyfax/pages/page_workers.h"

namespace plyfax {

namespace {

[[noreturn]] void file_changed() {
    throw ToolError(
        "read error: the file no longer holds the pages it held when it was scanned (did it "
        "change meanwhile?)");
}

// Group 4 coders on threads of their own: the walk decodes, the pool codes pages side by side,
// each on its own libtiff handle. Jobs are taken in the order given; a job's result comes back
// through its future.
class G4Pool {
  public:
    G4Pool(unsigned threads, bool msb_first) : msb_first_(msb_first) {
        try {
            for (unsigned i = 0; i < threads; ++i) {
                workers_.emplace_back([this] { work(); });
            }
        } catch (...) {
            stop();
            throw;
        }
    }
    ~G4Pool() { stop(); }
    G4Pool(const G4Pool&) = delete;
    G4Pool& operator=(const G4Pool&) = delete;

    std::future<std::vector<std::uint8_t>> submit(std::vector<std::uint8_t> rows) {
        Job job{std::move(rows), {}};
        auto result = job.done.get_future();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return result;
    }

  private:
    struct Job {
        std::vector<std::uint8_t> rows;
        std::promise<std::vector<std::uint8_t>> done;
    };

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) {
            t.join();
        }
        workers_.clear();
    }

    void work() {
        G4PageCoder coder(msb_first_);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                coder.begin();
                for (std::size_t at = 0; at < job.rows.size(); at += t4_line_bytes) {
                    coder.row(job.rows.data() + at);
                }
                job.done.set_value(coder.finish());
            } catch (...) {
                job.done.set_exception(std::current_exception());
            }
        }
    }

    bool msb_first_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Coding threads for Group 4: as many as the cores, up to this many. Measured with
// bench/pdf_bench.sh on 200 test-chart pages: the walk that decodes the rows keeps about eight
// coders busy.
constexpr unsigned g4_threads_max = 8;
// A page whose rows pass this many bytes (about 9,700 lines; a B4 page at Fine has about
// 2,800) is coded as its rows come, on the walk's thread, so that memory stays flat for a page
// of any length.
constexpr std::size_t g4_held_rows_max = 2u << 20;

// Threads pay only for pages with work in them: on 100,000 one-line pages (bench/pdf_bench.sh)
// the hand-overs between threads cost ten times the coding, which one thread does in 3.5 s.
// Real pages hold kilobytes (a test chart 68 KB, a page of text 10 to 20 KB).
constexpr long g4_threads_from_page_bytes = 2048;

unsigned g4_thread_count(const FaxScan& scan) {
    const unsigned cores = std::thread::hardware_concurrency();
    const auto pages = static_cast<long>(scan.pages.size());
    if (pages < 2 || cores < 2 || scan.data_bytes / pages < g4_threads_from_page_bytes) {
        return 0;
    }
    return std::min<unsigned>(cores, g4_threads_max);
}

// Hands the pages to the pool or codes them here, and gives them to `take` in order.
class G4Walk : public RowSink {
  public:
    G4Walk(const FaxScan& scan, bool msb_first, const G4PageTake& take)
        : scan_(scan), take_(take), coder_(msb_first) {
        const unsigned threads = g4_thread_count(scan);
        if (threads > 0) {
            try {
                pool_ = std::make_unique<G4Pool>(threads, msb_first);
            } catch (const std::system_error&) {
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
        drain(2 * g4_threads_max);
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
            drain(2 * g4_threads_max);
        }
        return true;
    }

    // The pages still being coded, handed over once they are done.
    void finish() { drain(0); }

  private:
    struct Pending {
        std::size_t index;
        long rows;
        std::future<std::vector<std::uint8_t>> data;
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
            take_(p.index, p.rows, p.data.get());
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
    const int copy = ::dup(source);
    if (copy < 0) {
        throw ToolError("read error: " + system_message(errno));
    }
    std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(copy, "rb"));
    if (stream == nullptr) {
        ::close(copy);
        throw ToolError("read error: " + system_message(errno));
    }
    if (std::fseek(stream.get(), 0, SEEK_SET) != 0) {
        throw ToolError("read error: " + system_message(errno));
    }
    if (scan_fax(stream.get(), &walk).pages.size() != scan.pages.size()) {
        file_changed();
    }
    walk.finish();
}

}  // namespace plyfax
