// Speed of the T.4 codec on realistic pages: text-like content, 1728 pixels, 2,200 lines to a
// Fine page (about 100 KB of code, 82 runs to a line on average), in lines per second
// (items/s). For comparison, netpbm's converters and libtiff's tiffcp as whole processes on
// 200 such pages (skipped when they are not installed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/pages.h"
#include "t4_support.h"

namespace {

using t4_testing::Bytes;
using t4_testing::Line;

constexpr int page_lines = 2200;

const std::vector<Line>& page() {
    static const std::vector<Line> lines = t4_testing::text_page(page_lines, 2024);
    return lines;
}

const Bytes& coded_page() {
    static const Bytes data = t4_testing::encode_page(page());
    return data;
}

void decode_page(benchmark::State& state, const Bytes& data) {
    Bytes copy = data;
    Line line;
    std::int64_t lines = 0;
    for (auto _ : state) {
        std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
        t4_begin_input(stream);
        while (t4_decode_line(line.data()) >= 0) {
            ++lines;
        }
        benchmark::DoNotOptimize(line);
        std::fclose(stream);
    }
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copy.size()));
}

void BM_DecodeTextPage(benchmark::State& state) {
    decode_page(state, coded_page());
}
BENCHMARK(BM_DecodeTextPage);

void BM_DecodeRandomLines(benchmark::State& state) {
    static const Bytes data = t4_testing::encode_page(t4_testing::random_lines(page_lines, 7));
    decode_page(state, data);
}
BENCHMARK(BM_DecodeRandomLines);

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

void BM_EncodeTextPage(benchmark::State& state) {
    std::vector<Line> lines = page();
    // The page's code, line after line, as a caller that writes whole pages keeps it.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(t4_max_encoded_line) * page_lines);
    for (auto _ : state) {
        std::size_t at = 0;
        for (Line& line : lines) {
            at += static_cast<std::size_t>(t4_encode_line(out.data() + at, line.data(), 0, 0));
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * page_lines);
}
BENCHMARK(BM_EncodeTextPage);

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
    if (!t4_testing::have_program(argv[0])) {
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
        if (mkdtemp(name) == nullptr || !t4_testing::have_program("fax2tiff")) {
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

}  // namespace

BENCHMARK_MAIN();
