// libFuzzer target for the page scan behind info and topbm. The first input byte picks the file:
// 0xFF takes the rest of the input as the whole file (not fax data, short files); any other value
// puts a fax header (bit 0: Fine) in front of the rest, the page data. The scan of that file
// must give page extents in order and inside the file, as many rows to the sink as each page
// counts lines, and bad-line totals that add up; without a sink, and with one that takes a
// single page and stops after it, it must give the same account; and so must the same bytes
// through a pipe, and the pages that a walk on several threads takes; and the page reader, read
// MSB first over the same bytes turned round, must give the same pages and lines.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "plyfax/io/failure.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// What a sink saw: per page, its number, its rows and a digest of their bytes, and the summary
// it was given at the end.
struct PageSeen {
    int number = 0;
    long rows = 0;
    long bad_rows = 0;         // rows whose report says bad
    long longest_bad_run = 0;  // of such rows in a row
    long bad_run = 0;
    std::uint64_t digest = 0;
    bool ended = false;
    plyfax::PageSummary summary;
    std::vector<plyfax::LineReport> reports;
};

// Takes the rows of every page, or as topbm --page does, of one page only and stops after it.
class RecordingSink : public plyfax::RowSink {
  public:
    explicit RecordingSink(int only = 0) : only_(only) {}

    bool begin_page(int number) override {
        pages.push_back({});
        pages.back().number = number;
        return only_ == 0 || number == only_;
    }
    void row(const std::uint8_t* line, const plyfax::LineReport& report) override {
        take_row(line, report);
    }
    bool end_page(const plyfax::PageSummary& page) override {
        require(!pages.empty() && !pages.back().ended);
        pages.back().ended = true;
        pages.back().summary = page;
        return only_ == 0 || pages.back().number < only_;
    }

    std::vector<PageSeen> pages;

  private:
    int only_;
    void take_row(const std::uint8_t* line, const plyfax::LineReport& report) {
        require(!pages.empty() && !pages.back().ended);
        require(only_ == 0 || pages.back().number == only_);
        PageSeen& p = pages.back();
        ++p.rows;
        p.reports.push_back(report);
        if (report.bad) {
            ++p.bad_rows;
            p.longest_bad_run = std::max(p.longest_bad_run, ++p.bad_run);
        } else {
            p.bad_run = 0;
        }
        for (int i = 0; i < t4_line_bytes; ++i) {
            p.digest = (p.digest ^ line[i]) * 0x100000001B3u;
        }
        p.digest = (p.digest ^ 0xFF) * 0x100000001B3u;  // row boundary
    }
};

// A scan, or the message of the ToolError it threw.
struct Outcome {
    bool failed = false;
    std::string message;
    plyfax::FaxScan scan;
    std::vector<PageSeen> seen;
};

// `only`: 0 for every page's rows, else the one page whose rows the sink takes.
Outcome scan(std::FILE* stream, bool with_sink, int only = 0) {
    Outcome o;
    RecordingSink sink(only);
    try {
        o.scan = plyfax::scan_fax(stream, with_sink ? &sink : nullptr);
    } catch (const plyfax::ToolError& e) {
        o.failed = true;
        o.message = e.what();
    }
    o.seen = std::move(sink.pages);
    return o;
}

bool same_bad(const plyfax::BadLineCount& a, const plyfax::BadLineCount& b) {
    return a.by_kind == b.by_kind && a.total == b.total && a.first_offset == b.first_offset;
}

bool same_page(const plyfax::PageSummary& a, const plyfax::PageSummary& b) {
    return a.lines == b.lines && a.finished == b.finished && a.data_start == b.data_start &&
           a.data_end == b.data_end && a.end == b.end && a.longest_bad_run == b.longest_bad_run &&
           same_bad(a.bad, b.bad);
}

bool same_scan(const Outcome& a, const Outcome& b) {
    if (a.failed != b.failed || a.message != b.message) {
        return false;
    }
    const plyfax::FaxScan& x = a.scan;
    const plyfax::FaxScan& y = b.scan;
    if (x.info.is_fax != y.info.is_fax || x.info.resolution != y.info.resolution ||
        x.info.paper != y.info.paper || x.data_bytes != y.data_bytes ||
        x.header_bytes != y.header_bytes || x.pages.size() != y.pages.size() ||
        !same_bad(x.bad, y.bad)) {
        return false;
    }
    for (std::size_t i = 0; i < x.pages.size(); ++i) {
        if (!same_page(x.pages[i], y.pages[i])) {
            return false;
        }
    }
    return true;
}

void check_count(const plyfax::BadLineCount& c, long data_start, long file_size) {
    long sum = 0;
    for (long n : c.by_kind) {
        require(n >= 0);
        sum += n;
    }
    require(c.total == sum);
    if (c.total == 0) {
        require(c.first_offset == -1);
    } else {
        require(c.first_offset >= data_start && c.first_offset < file_size);
    }
}

// The account of one scan of a file of `file_size` bytes, on its own.
void check_scan(const Outcome& o, long file_size) {
    require(!o.failed);
    const plyfax::FaxScan& s = o.scan;
    if (!s.info.is_fax) {
        require(s.pages.empty() && s.bad.total == 0 && o.seen.empty());
        return;
    }
    require(s.data_bytes == file_size - fax_header_size);
    long previous_end = fax_header_size;
    plyfax::BadLineCount sum;
    sum.first_offset = -1;
    for (std::size_t i = 0; i < s.pages.size(); ++i) {
        const plyfax::PageSummary& p = s.pages[i];
        require(p.data_start >= previous_end);
        require(p.data_start <= p.data_end && p.data_end <= p.end && p.end <= file_size);
        // The RTC, six EOLs, is at least 9 bytes; an unfinished page has none.
        require(p.finished ? p.end - p.data_end >= 9 : p.end == p.data_end);
        require(p.longest_bad_run <= p.bad.total);
        require(p.lines > 0);
        require(p.finished || i + 1 == s.pages.size());
        require(p.bad.total <= p.lines);
        require(p.lead_bits < 8 && (p.data_start > fax_header_size || p.lead_bits == 0));
        // A line's offset is the byte that holds its first bit; a page's data starts at the
        // first whole byte after the previous RTC, so its first line may begin one byte before.
        check_count(p.bad, p.data_start - 1, file_size);
        if (sum.total == 0 && p.bad.total > 0) {
            sum.first_offset = p.bad.first_offset;
        }
        for (int k = 0; k < plyfax::bad_line_kinds; ++k) {
            sum.by_kind[k] += p.bad.by_kind[k];
        }
        sum.total += p.bad.total;
        previous_end = p.end;
    }
    check_count(s.bad, fax_header_size, file_size);
    require(same_bad(sum, s.bad));
}

// The sink's view must match the account: one begin and one end per page, in order, and as
// many rows as lines. Each row ends at or after its start and before the next row starts; only
// the very last row can be left open by the end of the data, and a finished page's data ends
// where its last row does.
void check_sink(const Outcome& o, long file_size) {
    const plyfax::FaxScan& s = o.scan;
    require(o.seen.size() == s.pages.size());
    for (std::size_t i = 0; i < s.pages.size(); ++i) {
        const PageSeen& seen = o.seen[i];
        require(seen.number == static_cast<int>(i) + 1);
        require(seen.ended && same_page(seen.summary, s.pages[i]));
        require(seen.rows == s.pages[i].lines);
        // The rows' reports tell the page's bad lines one by one.
        require(seen.bad_rows == s.pages[i].bad.total);
        require(seen.longest_bad_run == s.pages[i].longest_bad_run);
        for (std::size_t k = 0; k < seen.reports.size(); ++k) {
            const plyfax::LineReport& r = seen.reports[k];
            if (r.end_offset < 0) {
                require(i + 1 == s.pages.size() && k + 1 == seen.reports.size() &&
                        !s.pages[i].finished);
                continue;
            }
            require(r.offset <= r.end_offset && r.end_offset <= file_size);
            require(k + 1 == seen.reports.size() || r.end_offset <= seen.reports[k + 1].offset);
        }
        if (s.pages[i].finished) {
            require(seen.reports.back().end_offset == s.pages[i].data_end);
        }
    }
}

// A regular file holding `bytes`, open for reading at offset 0.
std::FILE* regular_file(const std::vector<std::uint8_t>& bytes) {
    const int fd = memfd_create("fuzz_pages", 0);
    require(fd >= 0);
    require(bytes.empty() ||
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    require(::lseek(fd, 0, SEEK_SET) == 0);
    std::FILE* f = fdopen(fd, "rb");
    require(f != nullptr);
    return f;
}

// The scan of `bytes` given through a pipe, written from a thread as a producer would.
Outcome scan_through_pipe(const std::vector<std::uint8_t>& bytes) {
    int fds[2];
    require(::pipe(fds) == 0);
    std::thread writer([&bytes, fd = fds[1]] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;  // the reader has gone (EPIPE): the scan stopped early
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    // Read as plyfax's own input reads a pipe: a read cut short by a signal (libFuzzer's alarm,
    // for one) is tried again, not taken for a read error.
    cookie_io_functions_t io = {};
    io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
        for (;;) {
            const ssize_t got = ::read(*static_cast<int*>(cookie), buffer, size);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    };
    io.close = [](void* cookie) { return ::close(*static_cast<int*>(cookie)); };
    std::FILE* in = fopencookie(&fds[0], "rb", io);
    require(in != nullptr);
    Outcome o = scan(in, true);
    std::fclose(in);  // unblocks a writer the scan did not read to the end
    writer.join();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);  // a scan that stops early must not end the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<std::uint8_t> file;
    if (data[0] == 0xFF) {
        file.assign(data + 1, data + size);
    } else {
        const FaxInfo info = {1, static_cast<std::uint8_t>(data[0] & 1), 0};
        const FaxHeader header = make_fax_header(info);
        file.assign(header.bytes, header.bytes + fax_header_size);
        file.insert(file.end(), data + 1, data + size);
    }
    const long file_size = static_cast<long>(file.size());

    std::FILE* f = regular_file(file);
    const Outcome with_rows = scan(f, true);
    std::fclose(f);
    check_scan(with_rows, file_size);
    check_sink(with_rows, file_size);

    f = regular_file(file);
    const Outcome without_rows = scan(f, false);
    std::fclose(f);
    require(same_scan(with_rows, without_rows));

    // The rows of one page, the walk stopped after it: the same account up to that page.
    const int pages = static_cast<int>(with_rows.scan.pages.size());
    if (pages > 0) {
        const int only = 1 + static_cast<int>(size % static_cast<std::size_t>(pages));
        f = regular_file(file);
        const Outcome one = scan(f, true, only);
        std::fclose(f);
        require(!one.failed && one.scan.pages.size() == static_cast<std::size_t>(only));
        require(one.seen.size() == static_cast<std::size_t>(only));
        for (int i = 0; i < only; ++i) {
            const auto k = static_cast<std::size_t>(i);
            require(same_page(one.scan.pages[k], with_rows.scan.pages[k]));
            require(one.seen[k].rows == (i + 1 == only ? with_rows.seen[k].rows : 0));
        }
        require(one.seen.back().digest ==
                with_rows.seen[static_cast<std::size_t>(only - 1)].digest);
    }

    const Outcome piped = scan_through_pipe(file);
    require(same_scan(with_rows, piped));
    check_sink(piped, file_size);

    // Pages decoded on several threads: as far as they are taken, the same pages and rows.
    if (with_rows.scan.info.is_fax) {
        f = regular_file(file);
        std::vector<PageSeen> taken;
        const int workers = 1 + static_cast<int>(data[size - 1] % 4);
        const plyfax::ParallelWalk walk = plyfax::walk_pages_in_parallel(
            ::fileno(f), workers, 2u << 20, [&](plyfax::DecodedPage& page) {
                RecordingSink digest;
                digest.begin_page(static_cast<int>(taken.size()) + 1);
                for (std::size_t at = 0; at < page.rows.size(); at += t4_line_bytes) {
                    digest.row(page.rows.data() + at, {});
                }
                taken.push_back(digest.pages.back());
                taken.back().summary = page.summary;
            });
        std::fclose(f);
        require(taken.size() == walk.scan.pages.size());
        require(taken.size() <= with_rows.seen.size());
        for (std::size_t i = 0; i < taken.size(); ++i) {
            require(same_page(taken[i].summary, with_rows.scan.pages[i]));
            require(taken[i].rows == with_rows.seen[i].rows);
            require(taken[i].digest == with_rows.seen[i].digest);
        }
        if (walk.complete) {
            require(taken.size() == with_rows.scan.pages.size());
            require(walk.scan.data_bytes == with_rows.scan.data_bytes);
            require(same_bad(walk.scan.bad, with_rows.scan.bad));
        }
    }
    for (std::size_t i = 0; i < piped.seen.size(); ++i) {
        require(piped.seen[i].digest == with_rows.seen[i].digest);
    }

    // The page reader itself: the same data with every byte's bits turned round, read MSB
    // first, gives the same pages, and each page's extents are in order.
    if (with_rows.scan.info.is_fax) {
        const std::span<const std::uint8_t> page_data(file.data() + fax_header_size,
                                                      file.size() - fax_header_size);
        std::vector<std::uint8_t> reversed(page_data.begin(), page_data.end());
        for (std::uint8_t& b : reversed) {
            b = static_cast<std::uint8_t>(__builtin_bitreverse8(b));
        }
        T4PageReader lsb(page_data, fax_header_size);
        T4PageReader msb(reversed, fax_header_size, T4BitOrder::msb_first);
        std::size_t pages_read = 0;
        for (;;) {
            const T4Event e = lsb.next(nullptr);
            require(msb.next(nullptr) == e);
            if (e == T4Event::end_of_data) {
                break;
            }
            if (e == T4Event::line) {
                require(lsb.line().first_bit == msb.line().first_bit);
                require(lsb.line().end == msb.line().end && lsb.line().kind == msb.line().kind);
                continue;
            }
            const T4Page& p = lsb.page();
            require(p.start_bit <= p.first_line_bit && p.first_line_bit < p.data_end * 8 + 8);
            require(p.data_end <= p.end && p.end * 8 >= p.end_bit && p.end_bit > p.first_line_bit);
            require(pages_read < with_rows.scan.pages.size());
            require(p.end == with_rows.scan.pages[pages_read].end);
            require(p.end_bit == msb.page().end_bit && p.data_end == msb.page().data_end);
            ++pages_read;
        }
        require(pages_read == with_rows.scan.pages.size());
    }
    return 0;
}
