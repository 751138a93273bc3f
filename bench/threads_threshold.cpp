// Where the page workers start to pay: each fax data file given is walked in this process on
// the calling thread and on the page workers, for its index alone (info) and for its rows
// (topbm), and the medians are printed beside its size. The thresholds of
// plyfax/pages/work_threads.h are the sizes from which the workers are faster here.
//   build-dir/threads_threshold FILE...      (bench/plyfax_threads_bench.sh makes the files)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/work_threads.h"

namespace {

// Takes every row, as topbm's first pass does, into memory reserved once.
class Rows : public plyfax::RowSink {
  public:
    Rows() { rows_.reserve(std::size_t{2} << 20); }
    bool begin_page(int) override { return true; }
    void row(const std::uint8_t* line, const plyfax::LineReport&) override {
        rows_.insert(rows_.end(), line, line + t4_line_bytes);
    }
    bool end_page(const plyfax::PageSummary&) override {
        rows_.clear();
        return true;
    }

  private:
    std::vector<std::uint8_t> rows_;
};

double median_ms(const std::function<void()>& work, int rounds) {
    std::vector<double> times;
    work();  // warm up
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void walk_alone(const char* name, bool rows) {
    std::FILE* f = std::fopen(name, "rb");
    Rows sink;
    plyfax::scan_fax(f, rows ? &sink : nullptr);
    std::fclose(f);
}

void walk_on_workers(const char* name, bool rows) {
    std::FILE* f = std::fopen(name, "rb");
    const int workers = std::min(plyfax::available_threads(), rows ? 4 : 8);
    const plyfax::ParallelWalk walk = plyfax::walk_pages_in_parallel(
        ::fileno(f), workers, rows ? std::size_t{2} << 20 : 0, [](plyfax::DecodedPage&) {});
    if (!walk.complete) {
        std::fprintf(stderr, "%s: the workers did not take the whole file\n", name);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = 15;
    std::printf("%-28s %9s  %12s %12s %6s  %12s %12s %6s\n", "file", "bytes", "index alone",
                "on workers", "ratio", "rows alone", "on workers", "ratio");
    for (int i = 1; i < argc; ++i) {
        struct stat st = {};
        ::stat(argv[i], &st);
        const double ia = median_ms([&] { walk_alone(argv[i], false); }, rounds);
        const double iw = median_ms([&] { walk_on_workers(argv[i], false); }, rounds);
        const double ra = median_ms([&] { walk_alone(argv[i], true); }, rounds);
        const double rw = median_ms([&] { walk_on_workers(argv[i], true); }, rounds);
        std::printf("%-28s %9ld  %10.2fms %10.2fms %6.2f  %10.2fms %10.2fms %6.2f\n", argv[i],
                    static_cast<long>(st.st_size), ia, iw, ia / iw, ra, rw, ra / rw);
    }
    std::printf(
        "thresholds now: index %ld bytes, rows %ld bytes (ratio above 1: the workers "
        "are faster)\n",
        plyfax::parallel_index_min_bytes, plyfax::parallel_rows_min_bytes);
    return 0;
}
