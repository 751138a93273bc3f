// Speed of the T.4 codec, in lines per second (items/s), on pages of 2,200 lines of 1728
// pixels: text-like content (about 100 KB of code, 82 runs to a line on average), dense
// halftone-like pages, random lines, and letter-like pages (wide margins, a few blocks of
// text, about 90 % of the lines white); and on the eight ITU-T test charts (2,376 lines each,
// from jbigkit-testdata through jbgtopbm; skipped when they are not installed). libtiff's fax codec
// runs in the same process on the same pages, and the run ends with a table of our speed over
// libtiff's, and a second table from the paired runs (inproc/paired/PAGE), where the two decode
// in turns within each round. Also: plyfax's page scan, the page-end search, and netpbm's
// converters and libtiff's tiffcp as whole processes (skipped when they are not installed).
//   t4_bench --benchmark_filter=inproc --benchmark_repetitions=5
//            --benchmark_enable_random_interleaving=true
// gives the ratios as medians over interleaved rounds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/pages/pages.h"
#include "t4_libtiff.h"
#include "t4_support.h"
#include "tests/support/run_tool.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

constexpr int page_lines = 2200;

// One kind of page: its lines, its page data (our encoder's, with the RTC) and its bitmap of
// 216-byte rows.
struct Page {
    std::vector<Line> lines;
    Bytes coded;
    Bytes bitmap;
};

Page make_page(std::vector<Line> lines) {
    Page p;
    p.coded = t4_testing::encode_page(lines);
    for (const Line& line : lines) {
        p.bitmap.insert(p.bitmap.end(), line.begin(), line.begin() + t4_line_bytes);
    }
    p.lines = std::move(lines);
    return p;
}

// The pages the in-process benchmarks run on, by name, made on first use: "text", "dense",
// "random", "letter", and "ccitt1" to "ccitt8" (empty lines when the charts are not installed).
const Page& page_named(const std::string& name) {
    static std::map<std::string, Page> pages;
    const auto it = pages.find(name);
    if (it != pages.end()) {
        return it->second;
    }
    std::vector<Line> lines;
    if (name == "text") {
        lines = t4_testing::text_page(page_lines, 2024);
    } else if (name == "dense") {
        lines = t4_testing::halftone_page(page_lines, 3);
    } else if (name == "random") {
        lines = t4_testing::random_lines(page_lines, 7);
    } else if (name == "letter") {
        lines = t4_testing::letter_page(page_lines, 2026);
    } else if (name.rfind("ccitt", 0) == 0) {
        std::string error;
        if (!t4_testing::itu_chart(std::stoi(name.substr(5)), lines, error)) {
            lines.clear();
        }
    }
    return pages.emplace(name, make_page(std::move(lines))).first->second;
}

const std::vector<Line>& page() {
    return page_named("text").lines;
}

const Bytes& coded_page() {
    return page_named("text").coded;
}

// The page named, or null with the run skipped when there is none (a chart not installed).
const Page* page_or_skip(benchmark::State& state, const std::string& name) {
    const Page& p = page_named(name);
    if (p.lines.empty()) {
        state.SkipWithError("no page (the ITU charts need jbigkit-testdata and jbgtopbm)");
        return nullptr;
    }
    return &p;
}

// The page held in `copy` (a copy of the page data, which fmemopen may not change) through
// `next_line` (t4_decode_line or t4_skip_line) up to its end; the count of whole lines.
template <class NextLine>
int whole_lines(Bytes& copy, NextLine next_line) {
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    t4_begin_input(stream);
    int full = 0;
    for (int r; (r = next_line()) >= 0;) {
        full += r == t4_line_width;
    }
    std::fclose(stream);
    return full;
}

// Decodes the page held in `copy` with ours, line by line into `line`; the count of whole
// lines.
int decode_page_ours(Bytes& copy, Line& line) {
    const int full = whole_lines(copy, [&] { return t4_decode_line(line.data()); });
    benchmark::DoNotOptimize(line);
    return full;
}

// libtiff's decoder for the page, or null with the run skipped when it does not give the page's
// bitmap; `bitmap` holds that bitmap.
std::unique_ptr<t4_bench::LibtiffDecoder> libtiff_or_skip(benchmark::State& state, const Page& p,
                                                          Bytes& bitmap) {
    auto decoder =
        std::make_unique<t4_bench::LibtiffDecoder>(p.coded, static_cast<int>(p.lines.size()));
    if (!decoder->ok() || !decoder->decode(bitmap) || bitmap != p.bitmap) {
        state.SkipWithError("libtiff does not decode the page to its bitmap");
        return nullptr;
    }
    return decoder;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void decode_ours(benchmark::State& state, const std::string& name) {
    const Page* const page = page_or_skip(state, name);
    if (page == nullptr) {
        return;
    }
    const Page& p = *page;
    const int rows = static_cast<int>(p.lines.size());
    Bytes copy = p.coded;
    Line line;
    for (auto _ : state) {
        if (decode_page_ours(copy, line) != rows) {
            state.SkipWithError("the page did not decode to its lines");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.size()));
}

// The same page through t4_skip_line: every line's result and cursor, no pixels.
void skip_ours(benchmark::State& state, const std::string& name) {
    const Page* const page = page_or_skip(state, name);
    if (page == nullptr) {
        return;
    }
    const Page& p = *page;
    const int rows = static_cast<int>(p.lines.size());
    Bytes copy = p.coded;
    for (auto _ : state) {
        if (whole_lines(copy, [] { return t4_skip_line(); }) != rows) {
            state.SkipWithError("the page did not decode to its lines");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}

void decode_libtiff(benchmark::State& state, const std::string& name) {
    const Page* const page = page_or_skip(state, name);
    if (page == nullptr) {
        return;
    }
    const Page& p = *page;
    const int rows = static_cast<int>(p.lines.size());
    Bytes bitmap;
    const auto decoder = libtiff_or_skip(state, p, bitmap);
    if (decoder == nullptr) {
        return;
    }
    for (auto _ : state) {
        if (!decoder->decode(bitmap)) {
            state.SkipWithError("libtiff: decode error");
            return;
        }
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.coded.size()));
}

// Ours and libtiff's decoder on the same page, in turns close together: blocks of about
// paired_block_seconds of one, then of the other, the order changing every block. The ratio of
// each pair of blocks (libtiff's seconds a page over ours) is taken where both ran at the
// machine's speed of that moment, which on a shared machine moves by a third over minutes;
// the "ratio" counter is the median over the pairs. Each block is long enough for the caches to
// hold the decoder's tables, as in the rows of one decoder alone.
constexpr double paired_block_seconds = 0.01;
constexpr int paired_blocks = 10;

void decode_paired(benchmark::State& state, const std::string& name) {
    const Page* const page = page_or_skip(state, name);
    if (page == nullptr) {
        return;
    }
    const Page& p = *page;
    const int rows = static_cast<int>(p.lines.size());
    Bytes copy = p.coded;
    Line line;
    Bytes bitmap;
    const auto decoder = libtiff_or_skip(state, p, bitmap);
    if (decoder == nullptr) {
        return;
    }
    if (decode_page_ours(copy, line) != rows) {
        state.SkipWithError("the page did not decode to its lines");
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Seconds a page of one decoder, over a block.
    auto block = [](auto&& decode_page) {
        const Clock::time_point start = Clock::now();
        long pages = 0;
        double took = 0;
        do {
            decode_page();
            ++pages;
            took = std::chrono::duration<double>(Clock::now() - start).count();
        } while (took < paired_block_seconds);
        return took / static_cast<double>(pages);
    };
    for (auto _ : state) {
        std::vector<double> ratios;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < paired_blocks; ++i) {
            double ours = 0;
            double peer = 0;
            auto run_ours = [&] { ours = block([&] { decode_page_ours(copy, line); }); };
            auto run_peer = [&] {
                peer = block([&] {
                    decoder->decode(bitmap);
                    benchmark::DoNotOptimize(bitmap.data());
                });
            };
            if (i % 2 == 0) {
                run_ours();
                run_peer();
            } else {
                run_peer();
                run_ours();
            }
            ratios.push_back(peer / ours);
        }
        state.counters["ratio"] = median(std::move(ratios));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void encode_ours(benchmark::State& state, const std::string& name) {
    std::vector<Line> lines = page_named(name).lines;
    // The page's code, line after line, as a caller that writes whole pages keeps it.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(t4_max_encoded_line) * lines.size());
    for (auto _ : state) {
        std::size_t at = 0;
        for (Line& line : lines) {
            at += static_cast<std::size_t>(t4_encode_line(out.data() + at, line.data(), 0, 0));
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lines.size()));
}

void encode_libtiff(benchmark::State& state, const std::string& name) {
    const Page& p = page_named(name);
    Bytes bitmap = p.bitmap;
    const int rows = static_cast<int>(p.lines.size());
    for (auto _ : state) {
        if (t4_bench::libtiff_encode(bitmap, rows) == 0) {
            state.SkipWithError("libtiff: encode error");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}

// inproc/decode/NAME/ours and /libtiff and so on. The charts take their place as "itu/ccittN";
// the encoder's rows are kept to the generated pages.
void register_in_process() {
    std::vector<std::pair<std::string, std::string>> kinds = {
        {"text", "text"}, {"dense", "dense"}, {"random", "random"}, {"letter", "letter"}};
    for (int n = 1; n <= 8; ++n) {
        const std::string chart = "ccitt" + std::to_string(n);
        kinds.emplace_back("itu/" + chart, chart);
    }
    for (const auto& [label, name] : kinds) {
        benchmark::RegisterBenchmark(("inproc/decode/" + label + "/ours").c_str(), decode_ours,
                                     name);
        benchmark::RegisterBenchmark(("inproc/decode/" + label + "/libtiff").c_str(),
                                     decode_libtiff, name);
        benchmark::RegisterBenchmark(("inproc/skip/" + label + "/ours").c_str(), skip_ours, name);
        benchmark::RegisterBenchmark(("inproc/paired/" + label).c_str(), decode_paired, name)
            ->Iterations(1)
            ->UseManualTime();
        if (label.rfind("itu/", 0) != 0) {
            benchmark::RegisterBenchmark(("inproc/encode/" + label + "/ours").c_str(), encode_ours,
                                         name);
            benchmark::RegisterBenchmark(("inproc/encode/" + label + "/libtiff").c_str(),
                                         encode_libtiff, name);
        }
    }
}

// The page scan that plyfax's info and checks run: every line decoded, each bad line accounted
// for, pages found at their RTCs; no rows are sent anywhere. The same page as the decode above,
// in a fax data file.
void BM_ScanFaxTextPage(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    const FaxInfo info = {1, resolution_fine, paper_a4};
    if (file == nullptr || write_fax_header(info, file) != 1 ||
        std::fwrite(coded_page().data(), 1, coded_page().size(), file) != coded_page().size() ||
        std::fflush(file) != 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::int64_t lines = 0;
    for (auto _ : state) {
        std::rewind(file);
        const plyfax::FaxScan scan = plyfax::scan_fax(file, nullptr);
        lines += scan.pages.empty() ? 0 : scan.pages[0].lines;
        benchmark::DoNotOptimize(scan.bad.total);
    }
    std::fclose(file);
    if (lines != static_cast<std::int64_t>(state.iterations()) * page_lines) {
        state.SkipWithError("the scan did not find the page's lines");
    }
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ScanFaxTextPage);

// The page-end search over 1 MB in which every third byte is 0 (each one passes the search's
// byte filter) and an EOL stands every 6000 bytes, but no page end.
void BM_SkipToPageEndOverManyZeroBytes(benchmark::State& state) {
    Bytes data;
    for (int i = 0; i < 1000000; ++i) {
        if (i % 6000 == 5999) {
            data.push_back(0x00);
            data.push_back(0x08);
        } else {
            data.push_back(i % 3 == 0 ? 0x00 : 0xFF);
        }
    }
    for (auto _ : state) {
        std::FILE* stream = fmemopen(data.data(), data.size(), "rb");
        t4_begin_input(stream);
        benchmark::DoNotOptimize(t4_skip_to_page_end());
        std::fclose(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SkipToPageEndOverManyZeroBytes)->Unit(benchmark::kMillisecond);

// Whole processes of the peers, one per page, 200 pages; items are lines. netpbm's converters
// read standard input; libtiff's tiffcp reads and writes files in a directory of our own.
void peer_processes(benchmark::State& state, const std::vector<std::string>& argv,
                    const Bytes& input) {
    if (!testing_support::have_program(argv[0])) {
        state.SkipWithError("not installed");
        return;
    }
    Bytes output;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            if (!t4_testing::run_filter(argv, input, output)) {
                state.SkipWithError("failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 200 * page_lines);
}

void BM_G3topbmProcesses200Pages(benchmark::State& state) {
    peer_processes(state, {"g3topbm", "-reversebits"}, coded_page());
}
BENCHMARK(BM_G3topbmProcesses200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Pbmtog3Processes200Pages(benchmark::State& state) {
    static const Bytes image = t4_testing::pbm_image(page());
    peer_processes(state, {"pbmtog3", "-reversebits"}, image);
}
BENCHMARK(BM_Pbmtog3Processes200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The page as TIFF files: MH coded, and uncompressed.
const std::string& tiff_dir() {
    static const std::string dir = [] {
        char name[] = "/tmp/t4_bench_XXXXXX";
        if (mkdtemp(name) == nullptr || !testing_support::have_program("fax2tiff")) {
            return std::string();
        }
        const std::string d = name;
        static std::string to_remove;
        to_remove = d;
        std::atexit([] {
            for (const char* f : {"/page.raw", "/mh.tif", "/none.tif", "/out1.tif", "/out2.tif"}) {
                std::remove((to_remove + f).c_str());
            }
            std::remove(to_remove.c_str());
        });
        std::FILE* f = std::fopen((d + "/page.raw").c_str(), "wb");
        std::fwrite(coded_page().data(), 1, coded_page().size(), f);
        std::fclose(f);
        Bytes ignored;
        t4_testing::run_filter(
            {"fax2tiff", "-1", "-L", "-5", "-p", "-o", d + "/mh.tif", d + "/page.raw"}, {},
            ignored);
        t4_testing::run_filter({"tiffcp", "-c", "none", d + "/mh.tif", d + "/none.tif"}, {},
                               ignored);
        return d;
    }();
    return dir;
}

void BM_LibtiffDecodeProcesses200Pages(benchmark::State& state) {
    const std::string& d = tiff_dir();
    peer_processes(state, {"tiffcp", "-c", "none", d + "/mh.tif", d + "/out1.tif"}, {});
}
BENCHMARK(BM_LibtiffDecodeProcesses200Pages)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_LibtiffEncodeProcesses200Pages(benchmark::State& state) {
    const std::string& d = tiff_dir();
    peer_processes(state, {"tiffcp", "-c", "g3:1d", d + "/none.tif", d + "/out2.tif"}, {});
}
BENCHMARK(BM_LibtiffEncodeProcesses200Pages)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// The console output, and the items/s of every run kept by name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string& function = run.run_name.function_name;
            if (const auto ratio = run.counters.find("ratio");
                !run.error_occurred && ratio != run.counters.end() &&
                function.rfind(paired_prefix, 0) == 0) {
                const std::string page = function.substr(paired_prefix.size());
                if (run.run_type == Run::RT_Iteration) {
                    paired_[page].push_back(ratio->second.value);
                } else if (run.aggregate_name == "median") {
                    paired_medians_[page] = ratio->second.value;
                }
                continue;
            }
            const auto it = run.counters.find("items_per_second");
            if (run.error_occurred || it == run.counters.end()) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                rates_[run.run_name.str()].push_back(it->second.value);
            } else if (run.aggregate_name == "median") {
                // With --benchmark_report_aggregates_only the runs come only as aggregates.
                medians_[run.run_name.str()] = it->second.value;
            }
        }
    }

    // Ours over libtiff's for each pair that ran, medians over the repetitions.
    void print_ratios(std::ostream& out) {
        for (const auto& [name, median] : medians_) {
            rates_[name] = {median};
        }
        bool header = false;
        std::map<std::string, std::vector<double>> groups;  // the charts' ratios, by work
        for (auto& [name, ours] : rates_) {
            const std::string suffix = "/ours";
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string peer = name.substr(0, name.size() - suffix.size()) + "/libtiff";
            const auto it = rates_.find(peer);
            if (it == rates_.end()) {
                continue;
            }
            if (!header) {
                out << "\nours / libtiff in-process (lines per second, medians)\n";
                header = true;
            }
            const double a = median(ours);
            const double b = median(it->second);
            char text[160];
            std::snprintf(text, sizeof text, "%-24s %9.3f M/s  %9.3f M/s  %6.2fx\n",
                          name.substr(0, name.size() - suffix.size()).c_str(), a / 1e6, b / 1e6,
                          a / b);
            out << text;
            const std::size_t chart = name.find("/itu/");
            if (chart != std::string::npos) {
                groups[name.substr(0, chart + 4)].push_back(a / b);
            }
        }
        print_groups(out, groups);
        // The paired runs: a ratio a repetition, each the median over its pairs of blocks.
        for (const auto& [page, ratio] : paired_medians_) {
            paired_[page] = {ratio};
        }
        groups.clear();
        if (!paired_.empty()) {
            out << "\nours / libtiff in-process, paired (libtiff's time over ours in blocks run"
                   " in turns; medians)\n";
        }
        for (const auto& [page, ratios] : paired_) {
            const double ratio = median(ratios);
            char text[160];
            std::snprintf(text, sizeof text, "paired/%-17s %6.2fx\n", page.c_str(), ratio);
            out << text;
            if (page.rfind("itu/", 0) == 0) {
                groups["paired/itu"].push_back(ratio);
            }
        }
        print_groups(out, groups);
    }

  private:
    static constexpr std::string_view paired_prefix = "inproc/paired/";

    // The charts' ratios of each work: their range and median.
    static void print_groups(std::ostream& out,
                             std::map<std::string, std::vector<double>>& groups) {
        for (auto& [work, ratios] : groups) {
            std::sort(ratios.begin(), ratios.end());
            char text[160];
            std::snprintf(text, sizeof text, "%-24s %zu charts: %.2fx to %.2fx, median %.2fx\n",
                          work.c_str(), ratios.size(), ratios.front(), ratios.back(),
                          median(ratios));
            out << text;
        }
    }

    std::map<std::string, std::vector<double>> rates_;
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> paired_;  // by page: "letter", "itu/ccitt1"
    std::map<std::string, double> paired_medians_;
};

}  // namespace

int main(int argc, char** argv) {
    register_in_process();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios(std::cout);
    benchmark::Shutdown();
    return 0;
}
