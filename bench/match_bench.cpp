// Time of one call of match on typical patterns and on adversarial ones (several stars or many
// alternations against names of up to 255 bytes). Goal: every pattern of up to 84 bytes within
// 1 ms against every name of up to 255 bytes. "steps" is the record visits per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "match/match.h"

namespace {

// Measures the pattern matcher in two ways: fixed pairs of pattern and name timed by the benchmark
// library's own loop, and a seeded random set where each call is timed alone to catch the slowest.
// Patterns are compiled into a byte buffer before the timed loops, except in the benchmarks that
// time compiling itself. The step count is read after match and goes with the latest call. All
// benchmarks are registered before the library is told to run them.
std::string repeat(const std::string& s, int times) {
    std::string r;
    for (int i = 0; i < times; ++i) {
        r += s;
    }
    return r;
}

// The pattern is compiled once, outside the timed loop, so the time is that of match alone. A
// pattern that fails to compile ends the case with an error before the loop starts.
void run(benchmark::State& state, const std::string& pattern, const std::string& name) {
    // The buffer grows with the pattern: 84 bytes of pattern give 3 * 84 + 2 = 254 bytes.
    std::vector<std::uint8_t> compiled(3 * pattern.size() + 2);
    if (!compile_pattern(pattern.c_str(), compiled.data(), compiled.size())) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    int result = 0;
    for (auto _ : state) {
        result = match(compiled.data(), name.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["matches"] = result;
    // Pattern and name stay the same through the loop, so the count left by the last call stands
    // for every iteration.
    state.counters["steps"] = static_cast<double>(match_step_count());
    state.counters["pattern_bytes"] = static_cast<double>(pattern.size());
    state.counters["name_bytes"] = static_cast<double>(name.size());
}

// The buffer is allocated once and reused by every iteration, which keeps its allocation out of
// the measured time.
void run_compile(benchmark::State& state, const std::string& pattern) {
    std::vector<std::uint8_t> compiled(3 * pattern.size() + 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            compile_pattern(pattern.c_str(), compiled.data(), compiled.size()));
    }
}

// Random patterns of 60 to 84 bytes, rich in stars and braces, against 255-byte names; reports
// the slowest single call seen, as the goal is a bound on every call, not on the mean.
void run_random(benchmark::State& state) {
    // The fixed seed gives the same sequence in every run, so the worst calls of two runs can be
    // compared.
    std::mt19937 rng(84255);
    const std::string alphabets[] = {"*?a{},", "*a{},b", "*?[]a-^", "*a{,}?\x81", "*{,}"};
    const std::string names[] = {std::string(255, 'a'), std::string(254, 'a') + "b",
                                 std::string(255, '\x81'),
                                 std::string(127, 'a') + std::string(128, 'b')};
    std::vector<std::vector<std::uint8_t>> patterns;
    while (patterns.size() < 2000) {
        // The alphabet moves on only when a pattern has compiled; a rejected candidate is drawn
        // again from the same one. Each of the five alphabets thus ends up with 2000 / 5 = 400
        // patterns.
        const std::string& alphabet = alphabets[patterns.size() % std::size(alphabets)];
        // rng() % 25 is 0 to 24, hence lengths of 60 to 84 bytes.
        std::string p(60 + rng() % 25, ' ');
        for (char& c : p) {
            c = alphabet[rng() % alphabet.size()];
        }
        std::vector<std::uint8_t> compiled(3 * p.size() + 2);
        if (compile_pattern(p.c_str(), compiled.data(), compiled.size())) {
            patterns.push_back(compiled);
        }
    }
    // Both maxima live outside the loop, so they cover all iterations and not just the last.
    double worst = 0;
    std::uint64_t most_steps = 0;
    for (auto _ : state) {
        for (const auto& compiled : patterns) {
            for (const std::string& name : names) {
                // The clock is read around each single call, so a little of its own cost is part
                // of the figure.
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(match(compiled.data(), name.c_str()));
                const auto stop = std::chrono::steady_clock::now();
                worst = std::max(worst,
                                 std::chrono::duration<double, std::micro>(stop - start).count());
                most_steps = std::max(most_steps, match_step_count());
            }
        }
    }
    state.counters["calls"] = static_cast<double>(patterns.size() * std::size(names));
    state.counters["worst_call_us"] = worst;
    state.counters["most_steps"] = static_cast<double>(most_steps);
}

struct Case {
    const char* title;
    std::string pattern;
    std::string name;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string a255(255, 'a');
    const std::string b255 = std::string(254, 'a') + "b";
    // Repeat counts are chosen to stay within the goal's 84 bytes: 42 times *a makes exactly 84.
    // The {a,aa}x40 case, at 6 * 40 + 1 = 241 bytes, lies outside that goal.
    const Case cases[] = {
        // Typical: components of command-line wildcards against directory entries
        {"typical/*.FAX", "*.FAX", "PAGE0001.FAX"},
        {"typical/A*.FAX miss", "A*.FAX", "README.TXT"},
        {"typical/*.* long name", "*.*", "A LONG LINUX FILE NAME WITH SEVERAL WORDS.FAX"},
        {"typical/{A,B}*.[CH]", "{A,B}*.[CH]", "BUFFER.H"},
        {"typical/?? double-byte", "\x82\xA0*.FAX", "\x82\xA0\x82\xA2\x82\xA4.FAX"},
        // Adversarial: patterns that backtrack without star bounds
        {"adversarial/a*a*a*a*a*a*b x 100a", "a*a*a*a*a*a*b", std::string(100, 'a')},
        {"adversarial/(*a)x10 x 50a+b", repeat("*a", 10), std::string(50, 'a') + "b"},
        {"adversarial/{a,aa}x40+b x 40a", repeat("{a,aa}", 40) + "b", std::string(40, 'a')},
        // Adversarial: patterns of up to 84 bytes against 255-byte names
        {"84/a*a*a*a*a*a*b x 255a", "a*a*a*a*a*a*b", a255},
        {"84/(*a)x42 x 255a", repeat("*a", 42), b255},
        {"84/*x83+b x 255a", repeat("*", 83) + "b", a255},
        {"84/(*a?)x27 x 255a", repeat("*a?", 27) + "*b", a255},
        {"84/{*,*,...}b x 255a", "{*" + repeat(",*", 40) + "}b", a255},
        {"84/{,,,...}*b x 255a", "{" + repeat(",", 40) + "}*" + repeat("{,}*", 10) + "b", a255},
        {"84/(*?)x42 x 255a", repeat("*?", 41) + "b", a255},
        {"84/{a,aa}x14 x 255a", repeat("{a,aa}", 14), a255},
        {"84/{*a,*b}x11 x 255a", repeat("{*a,*b}", 11) + "c", a255},
        {"84/{a*,*a}x11 x 255a", repeat("{a*,*a}", 11) + "c", a255},
        {"84/({*a})x20 x 255a", repeat("{*a}", 20) + "b", a255},
        {"84/(*[a-c])x13 x 255a", repeat("*[a-c]", 13) + "b", a255},
        {"84/(*[^b])x16 x 255a+b", repeat("*[^b]", 16) + "x", b255},
        {"84/double-byte stars", repeat("*\x82\xA0", 28), std::string(254, '\x82') + "\xA0"},
        {"84/lead-byte name", repeat("*?", 41) + "b", std::string(255, '\x81')},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.title, run, c.pattern, c.name)
            ->Unit(benchmark::kMicrosecond);
    }
    // One iteration is 2000 * 4 = 8000 calls, so the three fixed iterations time 24,000.
    benchmark::RegisterBenchmark("random/2000 patterns x 4 names", run_random)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("compile/*.FAX", run_compile, std::string("*.FAX"));
    benchmark::RegisterBenchmark("compile/{a,{b,c}d}*[x-z]", run_compile,
                                 std::string("{a,{b,c}d}*[x-z]"));
    benchmark::RegisterBenchmark("compile/84 stars", run_compile, repeat("*", 84));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
