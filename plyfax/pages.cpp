// The page and line walk over the T.4 decoder: RTC detection by counting EOLs, resynchronising
// after a bad line, and the byte extent of every page's data for copying it unchanged.
#include "plyfax/pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "faxdata/t4.h"
#include "plyfax/failure.h"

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

long bit_offset(const T4Position& p) {
    return p.offset * 8L + p.bit;
}
long byte_after(long bits) {
    return (bits + 7) / 8;
}

// True when the file holds a 1 bit in the bit range [from, to) (stream order, bit 0 first).
bool ones_between(int fd, long from, long to) {
    std::uint8_t buffer[4096];
    for (long at = from / 8; at * 8 < to;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) {
            return got < 0;  // unreadable: say "something"; the read error shows anyway
        }
        for (ssize_t i = 0; i < got && (at + i) * 8 < to; ++i) {
            unsigned b = buffer[i];
            const long first = (at + i) * 8;
            if (first < from) {
                b &= 0xFFu << (from - first);
            }
            if (to - first < 8) {
                b &= (1u << (to - first)) - 1;
            }
            if (b != 0) {
                return true;
            }
        }
        at += got;
    }
    return false;
}

BadLine kind_of(int result) {
    switch (result) {
        case -2:
            return BadLine::bad_eol;
        case -3:
            return BadLine::code_error;
        case -4:
            return BadLine::too_long;
        default:
            return BadLine::overrun;
    }
}

class Walker {
  public:
    Walker(FaxScan& scan, RowSink* sink) : scan_(scan), sink_(sink) {}

    // Returns false when the sink stops the walk.
    bool add_row(const std::uint8_t* line, const BadLine* bad, long offset) {
        if (!page_open_) {
            page_open_ = true;
            page_ = PageSummary{};
            page_.data_start = page_start_;
            want_rows_ = sink_ != nullptr && sink_->begin_page(page_number() + 1);
        }
        if (want_rows_) {
            sink_->row(line);
        }
        ++page_.lines;
        if (bad != nullptr) {
            page_.bad.add(*bad, offset);
            scan_.bad.add(*bad, offset);
        }
        return true;
    }

    bool end_page(bool finished, long data_end) {
        if (!page_open_) {
            return true;
        }
        page_open_ = false;
        page_.finished = finished;
        page_.data_end = data_end;
        scan_.pages.push_back(page_);
        return sink_ == nullptr || sink_->end_page(page_);
    }

    void set_page_start(long offset) { page_start_ = offset; }
    bool page_open() const { return page_open_; }

  private:
    int page_number() const { return static_cast<int>(scan_.pages.size()); }

    FaxScan& scan_;
    RowSink* sink_;
    PageSummary page_;
    bool page_open_ = false;
    bool want_rows_ = false;
    long page_start_ = 0;
};

}  // namespace

FaxScan scan_fax(std::FILE* stream, RowSink* sink) {
    FaxScan scan;
    read_fax_header(scan.info, stream);
    if (std::ferror(stream)) {
        throw ToolError("read error: " + system_message(errno));
    }
    if (!scan.info.is_fax) {
        return scan;
    }
    struct stat st = {};
    const int fd = ::fileno(stream);
    if (::fstat(fd, &st) != 0) {
        throw ToolError(system_message(errno));
    }
    const long file_size = static_cast<long>(st.st_size);
    // The codec's positions are signed 32-bit file offsets.
    if (st.st_size > 0x7FFFFFFF) {
        throw ToolError("too large: page data beyond 2 GiB cannot be decoded");
    }
    const long start = std::ftell(stream);
    scan.data_bytes = file_size > start ? file_size - start : 0;
    if (t4_begin_input(stream) != 0) {
        throw ToolError("out of memory");
    }

    Walker walker(scan, sink);
    walker.set_page_start(start);
    std::uint8_t line[t4_line_buffer_size];
    T4Position before = {static_cast<std::int32_t>(start), 0};
    T4Position line_end = before;  // just after the EOL that ended the last row
    bool loaded = false;
    int eol_run = 0;
    for (;;) {
        if (loaded) {
            t4_get_position(&before);
        }
        const int result = t4_decode_line(line);
        loaded = true;
        if (result == -1) {
            if (ones_between(fd, bit_offset(before), file_size * 8L)) {
                const BadLine cut = BadLine::cut_off;
                walker.add_row(line, &cut, before.offset);
            }
            break;
        }
        if (result == 0) {
            // An EOL at the cursor, unless codes of no pixels (white 0, black 0...) came first:
            // then it ends a line of 0 pixels. Only a stretch longer than an EOL is looked at.
            T4Position after;
            t4_get_position(&after);
            const long eol_end = bit_offset(after);
            if (eol_end - bit_offset(before) > eol_bits &&
                ones_between(fd, bit_offset(before), eol_end - 1)) {
                const BadLine wrong = BadLine::wrong_length;
                walker.add_row(line, &wrong, before.offset);
                eol_run = 1;
                line_end = after;
                continue;
            }
            if (++eol_run == rtc_eols) {
                // The page's data ends where the RTC's first EOL begins; the fill bits before
                // it stay with the last line.
                if (!walker.end_page(true, byte_after(bit_offset(line_end) - eol_bits))) {
                    return scan;
                }
                walker.set_page_start(byte_after(bit_offset(after)));
                eol_run = 0;
            }
            continue;
        }
        if (result > 0) {
            const BadLine wrong = BadLine::wrong_length;
            walker.add_row(line, result == t4_line_width ? nullptr : &wrong, before.offset);
        } else {
            const BadLine kind = kind_of(result);
            walker.add_row(line, &kind, before.offset);
            // A code error can be a black make-up code before an EOL whose first eight 0 bits
            // the decoder has taken; from eight bits back the search finds that EOL again.
            // No other EOL can end within those bits. After -5 the cursor is in the decoder's
            // end marker, and the search goes on from there.
            if (result != -5) {
                t4_move_bits(-8);
            }
            if (t4_find_eol() != 0) {
                break;
            }
        }
        eol_run = 1;
        t4_get_position(&line_end);
    }
    if (std::ferror(stream)) {
        throw ToolError("read error: " + system_message(errno));
    }
    walker.end_page(false, file_size);
    return scan;
}

}  // namespace plyfax
