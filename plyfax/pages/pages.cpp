// The page and line walk over the T.4 decoder: RTC detection by counting EOLs, resynchronising
// after a bad line, and the byte extent of every page, all from one sequential read.
#include "plyfax/pages/pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "faxdata/t4.h"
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

// ITU-T T.4: the RTC is six consecutive EOLs.
constexpr int rtc_eols = 6;
constexpr int eol_bits = 12;

long byte_after(long bits) {
    return (bits + 7) / 8;
}

// The bad-line kind of a failed decode; only the decoder's error results have one.
BadLine kind_of(int result) {
    switch (result) {
        case t4_bad_eol:
            return BadLine::bad_eol;
        case t4_code_error:
            return BadLine::code_error;
        case t4_line_too_long:
            return BadLine::too_long;
        case t4_past_buffer:
            return BadLine::overrun;
        default:
            throw ToolError("internal error: decoder result " + std::to_string(result));
    }
}

class Walker {
  public:
    Walker(FaxScan& scan, RowSink* sink) : scan_(scan), sink_(sink) {}

    void add_row(const std::uint8_t* line, const LineReport& report) {
        if (!page_open_) {
            page_open_ = true;
            page_ = PageSummary{};
            page_.data_start = page_start_;
            page_.lead_bits = page_lead_bits_;
            bad_run_ = 0;
            want_rows_ = sink_ != nullptr && sink_->begin_page(page_number() + 1);
        }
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

    // Returns false when the sink stops the walk.
    bool end_page(bool finished, long data_end, long end) {
        if (!page_open_) {
            return true;
        }
        page_open_ = false;
        page_.finished = finished;
        page_.data_end = data_end;
        page_.end = end;
        scan_.pages.push_back(page_);
        return sink_ == nullptr || sink_->end_page(page_);
    }

    // The next page starts at bit `bits`: its data_start is the first whole byte from there.
    void set_page_start(long bits) {
        page_start_ = byte_after(bits);
        page_lead_bits_ = static_cast<std::uint8_t>((8 - bits % 8) % 8);
    }
    // Whether the next line's pixels may go to the sink: in an open page, when the sink took
    // it; otherwise a page may begin with that line, and the sink has yet to say.
    bool needs_pixels() const { return page_open_ ? want_rows_ : sink_ != nullptr; }

  private:
    int page_number() const { return static_cast<int>(scan_.pages.size()); }

    FaxScan& scan_;
    RowSink* sink_;
    PageSummary page_;
    bool page_open_ = false;
    bool want_rows_ = false;
    long page_start_ = 0;
    std::uint8_t page_lead_bits_ = 0;
    long bad_run_ = 0;
};

// The codec's cursor as a file offset in bits. The codec counts from where its input was set
// up, or from 0 on a stream without a position; `bias` makes it a file offset either way.
struct Cursor {
    long bias = 0;  // bytes
    long bits() const {
        T4Position p{};
        t4_get_position(&p);
        return (p.offset + bias) * 8L + p.bit;
    }
};

// A row's end_offset: where the EOL that closed it, ending at bit `after`, begins. A line whose
// zero fill runs to the end of the data is closed by the EOL of the decoder's end marker,
// which is no file data: it ends at the end of the data.
long closing_eol(const Cursor& cursor, long after) {
    return std::min(byte_after(after - eol_bits), t4_loaded_end() + cursor.bias);
}

// Page data that the codec's offsets cannot count: more than 2 GiB after the header.
[[noreturn]] void too_large() {
    throw ToolError("too large: page data beyond 2 GiB cannot be decoded");
}

// A stream of unknown length (a pipe) is read through this window onto it, which ends where
// the codec's offsets would overflow and remembers that it did.
struct Limited {
    std::FILE* stream;
    long left;
    bool hit_limit = false;

    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        auto* self = static_cast<Limited*>(cookie);
        if (self->left <= 0) {
            // Whether anything lies past the limit decides between a whole file and too much.
            const int c = std::fgetc(self->stream);
            self->hit_limit = c != EOF;
            return std::ferror(self->stream) ? -1 : 0;
        }
        const std::size_t want = std::min<std::size_t>(size, static_cast<std::size_t>(self->left));
        const std::size_t got = std::fread(buffer, 1, want, self->stream);
        self->left -= static_cast<long>(got);
        return got == 0 && std::ferror(self->stream) ? -1 : static_cast<ssize_t>(got);
    }
};

struct CloseStream {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void check_read(std::FILE* stream) {
    if (std::ferror(stream)) {
        throw ToolError("read error: " + system_message(errno));
    }
}

}  // namespace

namespace {

// The walk over the page data of `data`, which stands at file offset `start`, a place where a
// page may begin (the end of the header or of an RTC). `stream` is the file's own stream, whose
// error flag tells of read errors, and `limited` the window `data` reads through, if any.
// Returns true when the sink stopped the walk.
bool walk_pages(FaxScan& scan, std::FILE* data, std::FILE* stream, const Limited* limited,
                long start, RowSink* sink, WalkCheck& check) {
    if (t4_begin_input(data) != 0) {
        throw ToolError("out of memory");
    }
    Cursor cursor;
    {
        T4Position p{};
        t4_get_position(&p);  // before any load: where the input was set up
        cursor.bias = start - p.offset;
    }

    Walker walker(scan, sink);
    walker.set_page_start(start * 8L);
    std::uint8_t line[t4_line_buffer_size];
    long before = start * 8L;
    long line_end = before;  // just after the EOL that ended the last row, in bits
    bool loaded = false;
    int eol_run = 0;
    for (;;) {
        if (loaded) {
            const long now = cursor.bits();
            check.longest_line = std::max(check.longest_line, (now - before) / 8 + 1);
            before = now;
        }
        const int result = walker.needs_pixels() ? t4_decode_line(line) : t4_skip_line();
        loaded = true;
        const long line_offset = before / 8;
        if (result == t4_end_of_data) {
            // Data that ended inside a line; only zero fill after the last EOL is no line.
            if (t4_line_held_codes()) {
                walker.add_row(line, {true, BadLine::cut_off, line_offset});
            }
            break;
        }
        if (result == 0) {
            // An EOL at the cursor, unless codes of no pixels (white 0, black 0...) came first:
            // then it ends a line of 0 pixels.
            const long after = cursor.bits();
            if (t4_line_held_codes()) {
                walker.add_row(
                    line, {true, BadLine::wrong_length, line_offset, closing_eol(cursor, after)});
                eol_run = 1;
                line_end = after;
                continue;
            }
            // Zero bits at the very end of the data read as an EOL completed by the decoder's
            // end marker; it is not in the file, so it ends no page.
            if (after > (t4_loaded_end() + cursor.bias) * 8L) {
                break;
            }
            if (++eol_run == rtc_eols) {
                // The page's data ends where the RTC's first EOL begins; the fill bits before
                // it stay with the last line.
                if (!walker.end_page(true, byte_after(line_end - eol_bits), byte_after(after))) {
                    check_read(stream);
                    check.longest_line = std::max(check.longest_line, (after - before) / 8 + 1);
                    check.stopped_at = after;
                    return true;
                }
                walker.set_page_start(after);
                eol_run = 0;
            }
            continue;
        }
        if (result > 0) {
            const long end_offset = closing_eol(cursor, cursor.bits());
            if (result == t4_line_width) {
                walker.add_row(line, {false, BadLine::bad_eol, line_offset, end_offset});
            } else {
                walker.add_row(line, {true, BadLine::wrong_length, line_offset, end_offset});
            }
        } else {
            // A code error can be a black make-up code before an EOL whose first eight 0 bits
            // the decoder has taken; from eight bits back the search finds that EOL again.
            // No other EOL can end within those bits. After a result of codes past the
            // buffered data the cursor is in the decoder's end marker, and the search goes on
            // from there.
            check.resynchronised = true;
            if (result != t4_past_buffer) {
                t4_move_bits(-8);
            }
            const bool closed = t4_find_eol() == 0;
            walker.add_row(line, {true, kind_of(result), line_offset,
                                  closed ? closing_eol(cursor, cursor.bits()) : -1});
            if (!closed) {
                break;
            }
        }
        eol_run = 1;
        line_end = cursor.bits();
    }
    check_read(stream);
    if (limited != nullptr && limited->hit_limit) {
        too_large();
    }
    const long data_end = t4_loaded_end() + cursor.bias;
    scan.data_bytes = data_end - start;
    walker.end_page(false, data_end, data_end);
    return false;
}

}  // namespace

FaxScan scan_fax(std::FILE* stream, RowSink* sink) {
    FaxScan scan;
    std::uint8_t header[fax_header_size];
    const std::size_t got = std::fread(header, 1, sizeof header, stream);
    check_read(stream);
    scan.header_bytes = static_cast<long>(got);
    parse_fax_header(scan.info, header, got);
    if (!scan.info.is_fax) {
        return scan;
    }
    // A stream of its own making (fopencookie) has no descriptor; like a pipe, it has no size.
    struct stat st = {};
    const int fd = ::fileno(stream);
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    Limited limited{stream, fax_offset_limit - fax_header_size};
    std::unique_ptr<std::FILE, CloseStream> window;
    if (regular) {
        if (st.st_size > fax_offset_limit) {
            too_large();
        }
    } else {
        window.reset(::fopencookie(&limited, "rb", {Limited::read, nullptr, nullptr, nullptr}));
        if (window == nullptr) {
            throw ToolError("out of memory");
        }
    }
    std::FILE* const data = window != nullptr ? window.get() : stream;
    WalkCheck check;
    walk_pages(scan, data, stream, &limited, fax_header_size, sink, check);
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

FaxScan scan_pages_from(std::FILE* stream, long start, RowSink* sink, WalkCheck& check) {
    FaxScan scan;
    scan.info.is_fax = 1;
    walk_pages(scan, stream, stream, nullptr, start, sink, check);
    return scan;
}

}  // namespace plyfax
