// Pages decoded on several threads: the pages taken are always the sequential walk's first
// pages, with the same rows and summaries; a clean file of our own is taken whole, and a walk
// that could have gone otherwise hands over to the sequential one at that page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faxdata/t4.h"
#include "plyfax/io/input.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/work_threads.h"
#include "plyfax_fax_fixtures.h"
#include "plyfax_page_checks.h"

namespace {

using plyfax_fixtures::MemoryFile;
using plyfax_fixtures::pack;
using plyfax_test::expect_same_page;

constexpr std::size_t row_limit = 2u << 20;

class AllRows : public plyfax::RowSink {
  public:
    bool begin_page(int) override {
        rows.emplace_back();
        return true;
    }
    void row(const std::uint8_t* line, const plyfax::LineReport&) override {
        rows.back().insert(rows.back().end(), line, line + t4_line_bytes);
    }
    bool end_page(const plyfax::PageSummary&) override { return true; }
    std::vector<std::vector<std::uint8_t>> rows;
};

// A file of its own under /tmp for a walk that needs a descriptor; removed with the object.
struct TempFile {
    char path[32] = "/tmp/plyfax_workers_XXXXXX";
    bool made = false;
    ~TempFile() {
        if (made) {
            ::unlink(path);
        }
    }
};

// `bytes` written to a new temporary file; under ASSERT_NO_FATAL_FAILURE.
void write_temp(const std::string& bytes, TempFile& file) {
    const int fd = ::mkstemp(file.path);
    ASSERT_GE(fd, 0);
    file.made = true;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Runs both walks over `file` and checks that the parallel one agrees with the sequential one
// as far as it went; gives how far that was (-1: the whole file). A batch of 1 byte gives each
// worker the pages from one guessed start to the next.
long pages_taken_in_agreement(const std::string& file, int workers = 3,
                              std::size_t batch_bytes = plyfax::page_batch_bytes) {
    const MemoryFile f(file);
    AllRows sequential_rows;
    const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), &sequential_rows);

    std::vector<plyfax::DecodedPage> taken;
    const plyfax::ParallelWalk walk = plyfax::walk_pages_in_parallel(
        f.fd(), workers, row_limit, [&](plyfax::DecodedPage& page) { taken.push_back(page); },
        batch_bytes);

    EXPECT_EQ(walk.scan.pages.size(), taken.size());
    EXPECT_LE(taken.size(), sequential.pages.size());
    for (std::size_t i = 0; i < taken.size() && i < sequential.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expect_same_page(taken[i].summary, sequential.pages[i]);
        EXPECT_EQ(taken[i].rows, sequential_rows.rows[i]);
    }
    if (!walk.complete) {
        return static_cast<long>(taken.size());
    }
    EXPECT_EQ(walk.scan.pages.size(), sequential.pages.size());
    EXPECT_EQ(walk.scan.data_bytes, sequential.data_bytes);
    EXPECT_EQ(walk.scan.bad.total, sequential.bad.total);
    EXPECT_EQ(walk.scan.bad.by_kind, sequential.bad.by_kind);
    EXPECT_EQ(walk.scan.bad.first_offset, sequential.bad.first_offset);
    return -1;
}

std::string clean_page(int i) {
    return plyfax_fixtures::encode_page(plyfax_fixtures::page(i)) + plyfax_fixtures::rtc;
}

// A line of 0 pixels whose codes run over `bytes` bytes: white 0 and black 0, again and again.
std::string long_empty_line(std::size_t bytes) {
    std::vector<std::string> codes = {plyfax_fixtures::eol};
    for (std::size_t bits = 0; bits < bytes * 8; bits += 18) {
        codes.push_back(plyfax_fixtures::white_0);
        codes.push_back("0000110111");  // black 0
    }
    return pack(codes);
}

TEST(PlyfaxPageWorkers, OurOwnFilesAreTakenWhole) {
    std::string many = plyfax_fixtures::header();
    for (int p = 0; p < 30; ++p) {
        many += clean_page(p % 2 == 0 ? 0 : 2);
    }
    const std::string cut = many.substr(0, many.size() - 300);
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"thirty pages", many},
        {"one page", plyfax_fixtures::header() + clean_page(0)},
        {"the last page unfinished", cut},
        {"zero fill after the last page", many + std::string(40, '\0')},
        {"no page data", plyfax_fixtures::header()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pages_taken_in_agreement(c.file), -1);
    }
}

TEST(PlyfaxPageWorkers, AWalkThatCouldHaveGoneOtherwiseHandsOver) {
    const std::vector<std::string> samples = plyfax_fixtures::sample_pages();  // [1] is damaged
    const std::string h = plyfax_fixtures::header();
    const std::string a = clean_page(0);
    const std::string b = clean_page(2);
    auto with_long_line = [](std::size_t bytes) {
        return plyfax_fixtures::encode_page(plyfax_fixtures::page(0)) + long_empty_line(bytes) +
               plyfax_fixtures::rtc;
    };
    // A line of white 7 and black 2 runs (all 1 bits) that runs past the line's end, and then
    // no EOL for about 2,800 bytes: the search after it spans more than the window promises.
    const std::string long_search_page = plyfax_fixtures::encode_page(plyfax_fixtures::page(0)) +
                                         pack({plyfax_fixtures::eol}) + std::string(3000, '\xFF') +
                                         plyfax_fixtures::rtc;
    // A first page of about 6,000 bytes, then a line of 2,500: the sequential walk meets the
    // end of the decoder's window inside that line, a walk from the second page does not.
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(0));
    std::string near_window_end;
    for (std::size_t i = 0; near_window_end.size() < 6000; ++i) {
        near_window_end += rows[i % rows.size()];
    }
    near_window_end += plyfax_fixtures::rtc + long_empty_line(2500) + b;
    struct Case {
        const char* name;
        std::string file;
        long taken;  // pages taken before the hand-over
    } cases[] = {
        // A bad line means a search for the next EOL, which can meet the window's end only
        // when it runs over more bytes than the window promises.
        {"a damaged third page, short searches", h + a + b + samples[1] + a + b, -1},
        {"a search over the window's promise", h + a + long_search_page + b, 1},
        // The first page's walk is the sequential walk, damaged or not.
        {"a damaged first page", h + samples[1] + a + b, -1},
        {"a first page with a long search", h + long_search_page + b, -1},
        {"a line of 1,100 bytes", h + a + with_long_line(1100) + b, -1},
        {"a line over the window's promise",
         h + a + with_long_line(t4_window_independent_bytes) + b, 1},
        {"a line across the window's end", h + near_window_end + a, 1},
        // An RTC with no page before it: the walk from the guess before it takes it and the
        // page after it, so the guess after it starts too early.
        {"an RTC of no page", h + a + plyfax_fixtures::rtc + b + a, 2},
        // Fill among the RTC's EOLs: no RTC in our form, so no walk starts at the first
        // page's end; the walk from the file's start goes on through it to the next guess.
        {"another encoder's RTC",
         h + plyfax_fixtures::encode_page(plyfax_fixtures::page(1)) + std::string(1, '\0') +
             plyfax_fixtures::rtc.substr(0, 3) + std::string(1, '\0') +
             plyfax_fixtures::rtc.substr(3) + a,
         -1},
        {"another encoder's RTC after the first page",
         h + a + plyfax_fixtures::encode_page(plyfax_fixtures::page(1)) + std::string(1, '\0') +
             plyfax_fixtures::rtc.substr(0, 3) + std::string(1, '\0') +
             plyfax_fixtures::rtc.substr(3) + b,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pages_taken_in_agreement(c.file, 3, 1), c.taken);
        // Several pages to a walk: these files are one walk, the sequential one.
        EXPECT_EQ(pages_taken_in_agreement(c.file), -1);
    }
}

TEST(PlyfaxPageWorkers, DamagedFilesAgreeAsFarAsTheyAreTaken) {
    std::string clean = plyfax_fixtures::header();
    for (int p = 0; p < 12; ++p) {
        clean += clean_page(p % 3);
    }
    std::mt19937 random(20261220);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::string file = clean;
        std::uniform_int_distribution<std::size_t> at(16, file.size() - 1);
        const int flips = 1 + trial % 4;
        for (int i = 0; i < flips; ++i) {
            file[at(random)] ^= static_cast<char>(1 << (random() % 8));
        }
        if (trial % 5 == 0) {
            file.resize(at(random));  // cut short as well
        }
        pages_taken_in_agreement(file, 1 + trial % 4, 1);
        pages_taken_in_agreement(file, 1 + trial % 4, 700);
    }
}

// Pages of one line each, a few bytes apiece, go many to a walk; the pages handed over are
// still the sequential walk's, whatever the batch and wherever the damage.
TEST(PlyfaxPageWorkers, TinyPagesGoManyToAWalkWithTheSequentialResult) {
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(0));
    std::string tiny = plyfax_fixtures::header();
    for (int p = 0; tiny.size() < 3 * plyfax::page_batch_bytes; ++p) {
        tiny += rows[static_cast<std::size_t>(p) % rows.size()] + plyfax_fixtures::rtc;
    }
    std::string damaged = tiny;
    damaged[tiny.size() / 2] ^= 0x10;
    damaged[tiny.size() / 2 + 5000] ^= 0x01;
    const std::string mixed = tiny + clean_page(1) + tiny.substr(16) + clean_page(2);
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {{"tiny pages", tiny}, {"damaged", damaged}, {"tiny and text pages", mixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t batch :
             {std::size_t{1}, std::size_t{200}, std::size_t{5000}, plyfax::page_batch_bytes}) {
            SCOPED_TRACE("a batch of " + std::to_string(batch) + " bytes");
            const long taken = pages_taken_in_agreement(c.file, 4, batch);
            if (c.file != damaged) {
                EXPECT_EQ(taken, -1);  // clean: all pages by the workers
            }
        }
    }
}

// The index alone, which the caller helps to walk. The guesses are searched for a block of
// page data at a time, and an RTC may lie across two blocks: alone, where it must still be
// found as one pattern, or as two RTCs one after the other, whose patterns overlap.
TEST(PlyfaxPageWorkers, TheIndexAloneIsTheSequentialOneWhereRtcsCrossTheSearchedBlocks) {
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(0));
    const std::string& rtc = plyfax_fixtures::rtc;
    // Pages of one row up to near the edge of each of three blocks, then a row, fill (zero
    // bytes before an EOL) and `rtcs` RTCs that begin `back` bytes before the edge.
    auto across_edges = [&](std::size_t back, int rtcs) {
        std::string file = plyfax_fixtures::header();
        for (long edge = 1; edge <= 3; ++edge) {
            const auto at = static_cast<std::size_t>(16 + edge * plyfax::page_search_bytes) - back;
            for (std::size_t r = 0;
                 file.size() + 2 * rows[r % rows.size()].size() + rtc.size() < at; ++r) {
                file += rows[r % rows.size()] + rtc;
            }
            file += rows[0];
            file += std::string(at - file.size(), '\0');
            for (int i = 0; i < rtcs; ++i) {
                file += rtc;
            }
        }
        return file + rows[1] + rtc;
    };
    for (const std::size_t back : {std::size_t{1}, std::size_t{4}, rtc.size() - 1, rtc.size()}) {
        for (const int rtcs : {1, 2}) {
            const std::string file = across_edges(back, rtcs);
            const MemoryFile f(file);
            const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), nullptr);
            for (const std::size_t batch : {std::size_t{1}, plyfax::page_batch_bytes}) {
                for (const int workers : {1, 4}) {
                    SCOPED_TRACE("the RTC " + std::to_string(back) + " bytes before the edge, " +
                                 std::to_string(rtcs) + " of them, a batch of " +
                                 std::to_string(batch) + ", " + std::to_string(workers) +
                                 " workers");
                    std::vector<plyfax::PageSummary> taken;
                    const plyfax::ParallelWalk walk = plyfax::walk_pages_in_parallel(
                        f.fd(), workers, 0,
                        [&](plyfax::DecodedPage& page) { taken.push_back(page.summary); }, batch);
                    ASSERT_LE(taken.size(), sequential.pages.size());
                    for (std::size_t i = 0; i < taken.size(); ++i) {
                        expect_same_page(taken[i], sequential.pages[i]);
                    }
                    // Two RTCs make a guess inside a page (the second RTC is no page's), where
                    // a walk from each guess hands over; a batch several pages long walks
                    // through it.
                    if (rtcs == 1 || batch != 1) {
                        ASSERT_TRUE(walk.complete);
                        EXPECT_EQ(taken.size(), sequential.pages.size());
                        EXPECT_EQ(walk.scan.data_bytes, sequential.data_bytes);
                        EXPECT_EQ(walk.scan.bad.total, sequential.bad.total);
                    }
                }
            }
        }
    }
}

// The invariants of the walk that its results do not show by themselves.

TEST(PlyfaxPageWorkers, PagesGoToTheCallerInOrderOnItsOwnThread) {
    std::string file = plyfax_fixtures::header();
    for (int p = 0; p < 12; ++p) {
        file += clean_page(p % 3);
    }
    const MemoryFile f(file);
    const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), nullptr);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<long> starts;
    const plyfax::ParallelWalk walk =
        plyfax::walk_pages_in_parallel(f.fd(), 4, row_limit, [&](plyfax::DecodedPage& page) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            starts.push_back(page.summary.data_start);
        });
    ASSERT_TRUE(walk.complete);
    ASSERT_EQ(starts.size(), sequential.pages.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i], sequential.pages[i].data_start);
    }
}

TEST(PlyfaxPageWorkers, APageOverTheRowLimitIsLeftToTheSequentialWalk) {
    // Pages of 40, 25 and 31 rows; a limit of 35 rows holds the second only.
    const std::string file =
        plyfax_fixtures::header() + clean_page(1) + clean_page(0) + clean_page(2);
    const MemoryFile f(file);
    struct Case {
        std::size_t rows;  // the limit, in rows
        long taken;        // pages taken before the hand-over; -1: all
    } cases[] = {{35, 1}, {24, 0}, {40, -1}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("a limit of " + std::to_string(c.rows) + " rows");
        std::vector<std::size_t> row_bytes;
        const plyfax::ParallelWalk walk = plyfax::walk_pages_in_parallel(
            f.fd(), 3, c.rows * t4_line_bytes,
            [&](plyfax::DecodedPage& page) { row_bytes.push_back(page.rows.size()); });
        EXPECT_EQ(walk.complete, c.taken < 0);
        EXPECT_EQ(static_cast<long>(row_bytes.size()), c.taken < 0 ? 3 : c.taken);
        for (std::size_t i = 0; i < row_bytes.size(); ++i) {
            // A limit of 0 is the index alone: no rows are decoded.
            EXPECT_EQ(row_bytes[i], c.rows == 0 ? 0
                                                : static_cast<std::size_t>(
                                                      walk.scan.pages[i].lines * t4_line_bytes));
        }
    }
}

TEST(PlyfaxPageWorkers, WhatCannotBeReadAtOffsetsOrWithoutThreadsIsLeftToTheSequentialWalk) {
    const std::string file = plyfax_fixtures::header() + clean_page(0) + clean_page(1);
    const MemoryFile f(file);
    int taken = 0;
    auto take = [&](plyfax::DecodedPage&) { ++taken; };
    EXPECT_FALSE(plyfax::walk_pages_in_parallel(f.fd(), 0, row_limit, take).complete);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(plyfax::walk_pages_in_parallel(fds[0], 3, row_limit, take).complete);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(taken, 0);
}

TEST(PlyfaxPageWorkers, AFailureOfTheTakerReachesTheCallerAndTheWorkersStop) {
    std::string file = plyfax_fixtures::header();
    for (int p = 0; p < 20; ++p) {
        file += clean_page(p % 3);
    }
    const MemoryFile f(file);
    int taken = 0;
    EXPECT_THROW(plyfax::walk_pages_in_parallel(f.fd(), 4, row_limit,
                                                [&](plyfax::DecodedPage&) {
                                                    if (++taken == 3) {
                                                        throw std::runtime_error("full");
                                                    }
                                                }),
                 std::runtime_error);
    EXPECT_EQ(taken, 3);
    // And the next walk runs as ever.
    EXPECT_EQ(pages_taken_in_agreement(file), -1);
}

// The walks as far as one page, which pick makes.

// The sequential walk, stopped at the end of page `last` as pick stops it.
class StopAt : public plyfax::RowSink {
  public:
    explicit StopAt(long last) : last_(last) {}
    bool begin_page(int number) override {
        number_ = number;
        return false;
    }
    void row(const std::uint8_t*, const plyfax::LineReport&) override {}
    bool end_page(const plyfax::PageSummary&) override { return number_ < last_; }

  private:
    long last_;
    long number_ = 0;
};

plyfax::FaxScan sequential_to(std::FILE* stream, long last) {
    StopAt stop(last);
    return plyfax::scan_fax(stream, &stop);
}

void expect_same_scan(const plyfax::FaxScan& a, const plyfax::FaxScan& b) {
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (std::size_t i = 0; i < a.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        expect_same_page(a.pages[i], b.pages[i]);
    }
    EXPECT_EQ(a.data_bytes, b.data_bytes);
    EXPECT_EQ(a.bad.total, b.bad.total);
    EXPECT_EQ(a.bad.by_kind, b.bad.by_kind);
    EXPECT_EQ(a.bad.first_offset, b.bad.first_offset);
}

// A page of at least `bytes` bytes, more than a worker's batch: a fixture page's rows again and
// again, then the RTC.
std::string long_page(int i, std::size_t bytes = 40000) {
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(i));
    std::string page;
    for (std::size_t r = 0; page.size() < bytes; ++r) {
        page += rows[r % rows.size()];
    }
    return page + plyfax_fixtures::rtc;
}

// Walks `file` on the workers as far as each page of `lasts` and checks the result against the
// sequential walk stopped there: the same when complete, else its first pages. Gives whether
// every walk was complete.
bool first_pages_agree(const std::string& file, const std::vector<long>& lasts) {
    const MemoryFile f(file);
    bool all_complete = true;
    for (const long last : lasts) {
        for (const int workers : {1, 3}) {
            // With a guess of a page start at every page, or one a searched block.
            for (const bool far_in : {false, true}) {
                SCOPED_TRACE("as far as page " + std::to_string(last) + ", " +
                             std::to_string(workers) + " workers" +
                             (far_in ? ", a guess a block" : ""));
                std::rewind(f.stream());
                const plyfax::FaxScan sequential = sequential_to(f.stream(), last);
                const plyfax::ParallelWalk walk =
                    plyfax::walk_first_pages_in_parallel(f.fd(), workers, last, far_in);
                all_complete = all_complete && walk.complete;
                if (walk.complete) {
                    expect_same_scan(walk.scan, sequential);
                    continue;
                }
                EXPECT_LT(walk.scan.pages.size(), static_cast<std::size_t>(last));
                for (std::size_t i = 0; i < walk.scan.pages.size() && i < sequential.pages.size();
                     ++i) {
                    expect_same_page(walk.scan.pages[i], sequential.pages[i]);
                }
                EXPECT_LE(walk.scan.pages.size(), sequential.pages.size());
            }
        }
    }
    return all_complete;
}

TEST(PlyfaxPageWorkers, AWalkAsFarAsAPageIsTheSequentialWalkStoppedThere) {
    const std::string h = plyfax_fixtures::header();
    std::string clean = h;
    for (int p = 0; p < 12; ++p) {
        clean += long_page(p % 3);
    }
    // Small pages go many to a walk, which stops at the last page wanted all the same.
    std::string small = h;
    for (int p = 0; small.size() < 4 * plyfax::page_batch_bytes; ++p) {
        small += clean_page(p % 3);
    }
    // Every page of a clean file of our own, and past its end, by the workers alone.
    EXPECT_TRUE(first_pages_agree(clean, {1, 2, 3, 6, 11, 12, 13, 40}));
    EXPECT_TRUE(first_pages_agree(small, {2, 40, 150, 400, 100000}));

    const std::vector<std::string> samples = plyfax_fixtures::sample_pages();  // [1] is damaged
    const std::string a = long_page(0);
    const std::string b = long_page(1);
    const std::string other_rtc = plyfax_fixtures::encode_page(plyfax_fixtures::page(1)) +
                                  std::string(1, '\0') + plyfax_fixtures::rtc.substr(0, 3) +
                                  std::string(1, '\0') + plyfax_fixtures::rtc.substr(3);
    const std::string cut = clean.substr(0, clean.size() - 20000);
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        // An RTC alone: a guess inside the second page, which the pieces' page counts miss.
        {"a guess inside a page", h + a + plyfax_fixtures::rtc + b + a + b + a},
        {"bad lines in the third page",
         h + a + b + a.substr(0, a.size() - plyfax_fixtures::rtc.size()) + samples[1] + b + a},
        // Fill among the RTC's EOLs: no guess where the second page ends.
        {"another encoder's RTC", h + a + b.substr(0, 20000) + other_rtc + a + b},
        // The walks after it start a page later than their guesses' count says.
        {"another encoder's RTC, then small pages", h + a + other_rtc + small.substr(16)},
        {"the last page unfinished", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first_pages_agree(c.file, {1, 2, 3, 4, 5, 6, 12, 30, 50, 70, 90});
    }
    std::mt19937 random(20261221);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::string file = clean;
        std::uniform_int_distribution<std::size_t> at(16, file.size() - 1);
        for (int i = 0; i <= trial % 3; ++i) {
            file[at(random)] ^= static_cast<char>(1 << (random() % 8));
        }
        first_pages_agree(file, {static_cast<long>(2 + trial % 10)});
    }
}

// The index of the whole data takes one guess of a page start a searched block. Where the first
// RTC of that block follows another (the second is no page's; the page ends at the first),
// the guess is where the first ends: the same index, from the workers alone.
TEST(PlyfaxPageWorkers, AWholeIndexFromAGuessABlockStartsAfterTheFirstOfARunOfRtcs) {
    const std::vector<std::string> rows = plyfax_fixtures::encode_rows(plyfax_fixtures::page(0));
    const std::string& rtc = plyfax_fixtures::rtc;
    for (const std::size_t back : {std::size_t{1}, std::size_t{4}, rtc.size() - 1}) {
        for (const int rtcs : {2, 3}) {
            SCOPED_TRACE("the RTCs " + std::to_string(back) + " bytes before the edge, " +
                         std::to_string(rtcs) + " of them");
            // Pages of a few rows; at each of three block edges a page whose RTC begins `back`
            // bytes before it, and the RTCs of no page after it.
            std::string file = plyfax_fixtures::header();
            for (long edge = 1; edge <= 3; ++edge) {
                const auto at =
                    static_cast<std::size_t>(16 + edge * plyfax::page_search_bytes) - back;
                for (std::size_t r = 0;
                     file.size() + 2 * (rows[r % rows.size()].size() + rtc.size()) < at; ++r) {
                    file += rows[r % rows.size()] + rtc;
                }
                file += rows[0];
                file += std::string(at - file.size(), '\0');
                for (int i = 0; i < rtcs; ++i) {
                    file += rtc;
                }
            }
            file += rows[1] + rtc;
            const MemoryFile f(file);
            const long last = static_cast<long>(plyfax::scan_fax(f.stream(), nullptr).pages.size());
            std::rewind(f.stream());
            const plyfax::FaxScan sequential = sequential_to(f.stream(), last);
            const plyfax::ParallelWalk walk =
                plyfax::walk_first_pages_in_parallel(f.fd(), 3, last, true);
            ASSERT_TRUE(walk.complete);
            expect_same_scan(walk.scan, sequential);
        }
    }
}

// A file long enough that the pages up to the last one wanted are handed to the workers: the
// same index as the sequential walk's, from a file or a pipe, wherever the damage lies, and
// when the workers cannot take the pages (a guess inside a page), from the walk begun again.
TEST(PlyfaxPageWorkers, TheIndexAsFarAsAPageIsTheSequentialOne) {
    const std::vector<std::string> samples = plyfax_fixtures::sample_pages();
    std::string file = plyfax_fixtures::header();
    std::string guess_inside;
    for (int p = 0; p < 40; ++p) {
        if (p == 20) {
            // An RTC alone after the page's: the workers' count of pages goes wrong there.
            guess_inside = file + plyfax_fixtures::rtc;
        }
        const std::string page =
            p == 30 ? long_page(0).substr(0, 40000) + samples[1] : long_page(p % 3);
        file += page;
        guess_inside += p >= 20 ? page : "";
    }
    // Thirty-five pages of this length are work enough for the workers.
    ASSERT_GT(35L * 40000, plyfax::parallel_index_min_bytes);
    for (const std::string& bytes : {file, guess_inside}) {
        TempFile temp;
        ASSERT_NO_FATAL_FAILURE(write_temp(bytes, temp));
        const char* const path = temp.path;
        const MemoryFile f(bytes);
        for (const long last : {35L, 40L, 41L}) {
            SCOPED_TRACE("as far as page " + std::to_string(last));
            std::rewind(f.stream());
            const plyfax::FaxScan sequential = sequential_to(f.stream(), last);
            plyfax::Input in(path, plyfax::InputAccess::rewind, plyfax::InputKind::fax);
            const plyfax::FaxScan indexed = plyfax::index_first_pages(in, last);
            expect_same_scan(indexed, sequential);
            EXPECT_EQ(indexed.header_bytes, sequential.header_bytes);
        }
    }
    const MemoryFile f(file);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        EXPECT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
        ::close(fds[1]);
    });
    plyfax::FaxScan piped;
    {
        plyfax::Input in("/dev/fd/" + std::to_string(fds[0]), plyfax::InputAccess::rewind,
                         plyfax::InputKind::fax);
        piped = plyfax::index_first_pages(in, 35);
    }
    writer.join();
    ::close(fds[0]);
    std::rewind(f.stream());
    expect_same_scan(piped, sequential_to(f.stream(), 35));
}

// The caller's spare work runs on the walk's threads once every page has been handed to the
// caller, and the index is given only once every thread has returned from it.
TEST(PlyfaxPageWorkers, SpareWorkRunsOnTheWorkersAndEndsBeforeTheIndex) {
    std::string file = plyfax_fixtures::header();
    for (int p = 0; p < 40; ++p) {
        file += long_page(p % 3);
    }
    TempFile temp;
    ASSERT_NO_FATAL_FAILURE(write_temp(file, temp));
    const char* const path = temp.path;
    const MemoryFile f(file);
    const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), nullptr);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    int begun = 0;
    int ended = 0;
    bool on_caller = false;
    bool early = false;
    std::size_t found = 0;
    plyfax::FaxScan indexed;
    {
        plyfax::Input in(path, plyfax::InputAccess::rewind, plyfax::InputKind::fax);
        ASSERT_TRUE(plyfax::index_walks_on_workers(in));
        indexed = plyfax::index_pages(
            in, [&](const plyfax::PageSummary&) { ++found; },
            [&] {
                {
                    const std::lock_guard lock(mutex);
                    ++begun;
                    on_caller = on_caller || std::this_thread::get_id() == caller;
                    early = early || found != sequential.pages.size();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::lock_guard lock(mutex);
                ++ended;
            });
    }
    expect_same_scan(indexed, sequential);
    EXPECT_EQ(found, sequential.pages.size());
    EXPECT_GE(begun, 1);
    EXPECT_EQ(ended, begun);
    EXPECT_FALSE(on_caller);
    EXPECT_FALSE(early);
}

// The index's pages go on from whichever thread walked them: still in order, one at a time,
// and a failure of the taker on a worker reaches the caller.
TEST(PlyfaxPageWorkers, TheIndexsPagesGoOnInOrderOneAtATimeFromAnyThread) {
    std::string file = plyfax_fixtures::header();
    for (int p = 0; p < 40; ++p) {
        file += long_page(p % 3);
    }
    TempFile temp;
    ASSERT_NO_FATAL_FAILURE(write_temp(file, temp));
    const char* const path = temp.path;
    const MemoryFile f(file);
    const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), nullptr);
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<long> starts;
    plyfax::FaxScan indexed;
    {
        plyfax::Input in(path, plyfax::InputAccess::rewind, plyfax::InputKind::fax);
        ASSERT_TRUE(plyfax::index_walks_on_workers(in));
        indexed = plyfax::index_pages(in, [&](const plyfax::PageSummary& page) {
            overlapped = overlapped || inside.fetch_add(1) != 0;
            starts.push_back(page.data_start);
            // Slow enough for the pieces after it to be walked meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            inside.fetch_sub(1);
        });
    }
    expect_same_scan(indexed, sequential);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(starts.size(), sequential.pages.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i], sequential.pages[i].data_start);
    }

    for (const int fail_at : {1, 7, 40}) {
        SCOPED_TRACE("a failure at page " + std::to_string(fail_at));
        plyfax::Input in(path, plyfax::InputAccess::rewind, plyfax::InputKind::fax);
        int taken = 0;
        EXPECT_THROW(plyfax::index_pages(in,
                                         [&](const plyfax::PageSummary&) {
                                             if (++taken == fail_at) {
                                                 throw std::runtime_error("full");
                                             }
                                         }),
                     std::runtime_error);
        EXPECT_EQ(taken, fail_at);
    }
}

TEST(PlyfaxPageWorkers, TheIndexIsTheSequentialOneFromAFileOrAPipe) {
    const std::vector<std::string> samples = plyfax_fixtures::sample_pages();
    const std::string file = plyfax_fixtures::header() + samples[0] + samples[1] + samples[2] +
                             samples[0].substr(0, 300);
    const MemoryFile f(file);
    const plyfax::FaxScan sequential = plyfax::scan_fax(f.stream(), nullptr);
    TempFile temp;
    ASSERT_NO_FATAL_FAILURE(write_temp(file, temp));
    const char* const path = temp.path;
    plyfax::FaxScan indexed;
    {
        plyfax::Input in(path, plyfax::InputAccess::rewind, plyfax::InputKind::fax);
        indexed = plyfax::index_pages(in);
    }
    ASSERT_EQ(indexed.pages.size(), sequential.pages.size());
    for (std::size_t i = 0; i < indexed.pages.size(); ++i) {
        expect_same_page(indexed.pages[i], sequential.pages[i]);
    }
    EXPECT_EQ(indexed.data_bytes, sequential.data_bytes);
    EXPECT_EQ(indexed.header_bytes, sequential.header_bytes);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fds[1]);
    plyfax::FaxScan piped;
    {
        plyfax::Input in("/dev/fd/" + std::to_string(fds[0]), plyfax::InputAccess::once,
                         plyfax::InputKind::fax);
        piped = plyfax::index_pages(in);
    }
    ::close(fds[0]);
    ASSERT_EQ(piped.pages.size(), sequential.pages.size());
    for (std::size_t i = 0; i < piped.pages.size(); ++i) {
        expect_same_page(piped.pages[i], sequential.pages[i]);
    }
}

}  // namespace
