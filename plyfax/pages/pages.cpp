// The page index over the page reader: its lines as rows, its pages as summaries, and the
// sources it reads, from one sequential read.
#include "plyfax/pages/pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "plyfax/io/failure.h"

namespace plyfax {

const char* const bad_line_names[bad_line_kinds] = {
    "bad EOL", "code error", "too long", "past the buffered data", "wrong length", "cut off",
};

void BadLineCount::add(BadLine kind, long offset) {
    ++by_kind[static_cast<int>(kind)];
    if (total++ == 0) {
        first_offset = offset;
    }
}

namespace {

long byte_after(long bits) {
    return (bits + 7) / 8;
}

// The bad-line kind of a line; a whole line's report keeps the default.
BadLine kind_of(T4LineKind kind) {
    switch (kind) {
        case T4LineKind::whole:
        case T4LineKind::bad_eol:
            return BadLine::bad_eol;
        case T4LineKind::code_error:
            return BadLine::code_error;
        case T4LineKind::too_long:
            return BadLine::too_long;
        case T4LineKind::overrun:
            return BadLine::overrun;
        case T4LineKind::wrong_length:
            return BadLine::wrong_length;
        default:
            return BadLine::cut_off;
    }
}

class Walker {
  public:
    Walker(FaxScan& scan, RowSink* sink) : scan_(scan), sink_(sink) {}

    void add_row(const std::uint8_t* line, const LineReport& report, const T4Page& opening) {
        open_page(opening);
        if (want_rows_) {
            sink_->row(line, report);
        }
        ++page_.lines;
        if (report.bad) {
            page_.bad.add(report.kind, report.offset);
            scan_.bad.add(report.kind, report.offset);
            if (++bad_run_ > page_.longest_bad_run) {
                page_.longest_bad_run = bad_run_;
            }
        } else {
            bad_run_ = 0;
        }
    }

    // `count` whole rows that no sink takes (needs_pixels() was false), of the page that
    // `opening` tells the start of.
    void add_whole_rows(long count, const T4Page& opening) {
        open_page(opening);
        page_.lines += count;
        bad_run_ = 0;
    }

    // Returns false when the sink stops the walk.
    bool end_page(const T4Page& page) {
        page_open_ = false;
        page_.finished = page.finished;
        page_.data_end = static_cast<long>(page.data_end);
        page_.end = static_cast<long>(page.end);
        scan_.pages.push_back(page_);
        return sink_ == nullptr || sink_->end_page(page_);
    }

    // Whether the next line's pixels may go to the sink: in an open page, when the sink took
    // it; otherwise a page may begin with that line, and the sink has yet to say.
    bool needs_pixels() const { return page_open_ ? want_rows_ : sink_ != nullptr; }

  private:
    int page_number() const { return static_cast<int>(scan_.pages.size()); }

    void open_page(const T4Page& opening) {
        if (page_open_) {
            return;
        }
        page_open_ = true;
        page_ = PageSummary{};
        page_.data_start = byte_after(static_cast<long>(opening.start_bit));
        page_.lead_bits = static_cast<std::uint8_t>((8 - opening.start_bit % 8) % 8);
        page_.leading_eols = static_cast<std::uint8_t>(opening.leading_eols);
        page_.first_line_bit = static_cast<long>(opening.first_line_bit);
        page_.leading_eol_ends = {static_cast<long>(opening.leading_eol_ends[0]),
                                  static_cast<long>(opening.leading_eol_ends[1])};
        bad_run_ = 0;
        want_rows_ = sink_ != nullptr && sink_->begin_page(page_number() + 1);
    }

    FaxScan& scan_;
    RowSink* sink_;
    PageSummary page_;
    bool page_open_ = false;
    bool want_rows_ = false;
    long bad_run_ = 0;
};

// Page data that the offsets of the codec's interface cannot count: more than 2 GiB after the
// header.
[[noreturn]] void too_large() {
    throw ToolError("too large: page data beyond 2 GiB cannot be decoded");
}

[[noreturn]] void read_error(int error) {
    throw ToolError("read error: " + system_message(error));
}

// A stream read as a page source; a stream of unknown length (a pipe) through a window onto
// it, which ends where the offsets would overflow and remembers that it did.
struct StreamSource {
    std::FILE* stream;
    long left;  // bytes the window still takes; -1: no window
    bool hit_limit = false;
    int error = 0;

    std::ptrdiff_t operator()(std::uint8_t* buffer, std::size_t size) {
        if (left == 0) {
            // Whether anything lies past the limit decides between a whole file and too much.
            const int c = std::fgetc(stream);
            hit_limit = c != EOF;
            return fail_if_error(0);
        }
        const std::size_t want =
            left < 0 ? size : std::min<std::size_t>(size, static_cast<std::size_t>(left));
        const std::size_t got = std::fread(buffer, 1, want, stream);
        if (left > 0) {
            left -= static_cast<long>(got);
        }
        return got == 0 ? fail_if_error(0) : static_cast<std::ptrdiff_t>(got);
    }
    std::ptrdiff_t fail_if_error(std::ptrdiff_t n) {
        if (std::ferror(stream)) {
            error = errno;
            return -1;
        }
        return n;
    }
};

// The walk over the page data of `source`, which begins at file offset `start`, a place where
// a page may begin (the end of the header or of an RTC). `error` is where the source keeps
// the errno of a failed read. Returns true when the sink stopped the walk.
bool walk_pages(FaxScan& scan, const PageSource& source, const int& error, long start,
                RowSink* sink, WalkCheck& check) {
    std::optional<T4PageReader> made;
    try {
        made.emplace(source, start);
    } catch (const std::bad_alloc&) {
        throw ToolError("out of memory");
    }
    T4PageReader& reader = *made;
    Walker walker(scan, sink);
    std::uint8_t line[t4_line_buffer_size];
    bool stopped = false;
    for (;;) {
        // Lines that no sink takes are told only when they are not whole: a whole one needs
        // no more than counting.
        long whole = 0;
        const T4Event event =
            walker.needs_pixels() ? reader.next(line) : reader.next_past_whole_lines(whole);
        if (whole != 0) {
            walker.add_whole_rows(whole, reader.page());
        }
        if (event == T4Event::end_of_data) {
            break;
        }
        if (event == T4Event::line) {
            const T4Line& l = reader.line();
            walker.add_row(line,
                           {l.kind != T4LineKind::whole, kind_of(l.kind),
                            static_cast<long>(l.first_bit / 8), static_cast<long>(l.end)},
                           reader.page());
            continue;
        }
        if (!walker.end_page(reader.page()) && reader.page().finished) {
            check.stopped_at = static_cast<long>(reader.page().end_bit);
            stopped = true;
            break;
        }
    }
    check.window_dependent = reader.window_dependent();
    if (reader.read_failed()) {
        read_error(error);
    }
    if (!stopped) {
        scan.data_bytes = static_cast<long>(reader.data_end()) - start;
    }
    return stopped;
}

}  // namespace

FaxScan scan_fax(std::FILE* stream, RowSink* sink) {
    FaxScan scan;
    std::uint8_t header[fax_header_size];
    const std::size_t got = std::fread(header, 1, sizeof header, stream);
    if (std::ferror(stream)) {
        read_error(errno);
    }
    scan.header_bytes = static_cast<long>(got);
    parse_fax_header(scan.info, header, got);
    if (!scan.info.is_fax) {
        return scan;
    }
    // A stream of its own making (fopencookie) has no descriptor; like a pipe, it has no size.
    struct stat st = {};
    const int fd = ::fileno(stream);
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size > fax_offset_limit) {
        too_large();
    }
    StreamSource from{stream, regular ? -1 : fax_offset_limit - fax_header_size};
    WalkCheck check;
    walk_pages(scan, std::ref(from), from.error, fax_header_size, sink, check);
    if (from.hit_limit) {
        too_large();
    }
    return scan;
}

void require_pages(const FaxScan& scan) {
    if (!scan.info.is_fax) {
        throw ToolError("not fax data");
    }
    if (scan.pages.empty()) {
        throw ToolError("no pages: the page data holds no line");
    }
}

FaxScan scan_pages_from(const PageSource& source, long start, RowSink* sink, WalkCheck& check) {
    FaxScan scan;
    scan.info.is_fax = 1;
    int error = 0;
    // The source's reads set errno; it is taken when the walk ends.
    const PageSource keeping = [&](std::uint8_t* buffer, std::size_t size) {
        const std::ptrdiff_t n = source(buffer, size);
        if (n < 0) {
            error = errno;
        }
        return n;
    };
    walk_pages(scan, keeping, error, start, sink, check);
    return scan;
}

}  // namespace plyfax
