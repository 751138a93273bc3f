// The page reader over an input of its own: the line decoder's results turned into lines and
// pages, RTCs counted among the decoded EOLs, and a resynchronising search after a bad line.
#include "faxdata/t4_pages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "faxdata/t4_input.h"

namespace {

// ITU-T T.4: the RTC is six consecutive EOLs.
constexpr int rtc_eols = 6;
constexpr int eol_bits = 12;

std::int64_t byte_after(std::int64_t bits) {
    return (bits + 7) / 8;
}

T4LineKind kind_of(int result) {
    switch (result) {
        case t4_bad_eol:
            return T4LineKind::bad_eol;
        case t4_code_error:
            return T4LineKind::code_error;
        case t4_line_too_long:
            return T4LineKind::too_long;
        default:
            return T4LineKind::overrun;
    }
}

}  // namespace

struct T4PageReader::State {
    T4Input in;
    T4Read read;
    std::span<const std::uint8_t> data;  // a memory source: what is left of it
    T4Line line;
    T4Page page;
    bool page_open = false;
    bool window_dependent = false;
    bool ended = false;           // the data has ended; an open page is still to be told
    bool finished = false;        // end_of_data has been told
    int eol_run = 0;              // EOLs since the last line, or since the page start
    std::int64_t line_end = 0;    // bit just after the EOL that closed the last line
    std::int64_t page_start = 0;  // bit where the next page may begin
    int leading_eols = 0;         // EOLs alone since page_start, before any line
    std::int64_t leading_ends[2] = {-1, -1};

    static std::ptrdiff_t read_callable(void* context, std::uint8_t* buffer, std::size_t size) {
        return static_cast<State*>(context)->read(buffer, size);
    }
    static std::ptrdiff_t read_span(void* context, std::uint8_t* buffer, std::size_t size) {
        std::span<const std::uint8_t>& left = static_cast<State*>(context)->data;
        const std::size_t n = std::min(size, left.size());
        if (n != 0) {
            std::memcpy(buffer, left.data(), n);
        }
        left = left.subspan(n);
        return static_cast<std::ptrdiff_t>(n);
    }

    void begin(T4Source source, std::int64_t offset, T4BitOrder order) {
        if (!t4_allocate(in)) {
            throw std::bad_alloc();
        }
        t4_begin(in, source, offset, order == T4BitOrder::msb_first);
        line_end = page_start = offset * 8;
    }

    std::int64_t bits() const { return t4_cursor_bits(in); }

    // Marks a step of the decoder from bit `from` to the cursor as window dependent when it
    // spanned too many bytes (t4_window_independent_bytes).
    bool spans_window(std::int64_t from) const {
        return bits() / 8 - from / 8 >= t4_window_independent_bytes;
    }

    // Where the EOL that closed a line, ending at bit `after`, begins. A line whose zero fill
    // runs to the end of the data is closed by the EOL of the decoder's end marker, which is no
    // data: it ends at the end of the data.
    std::int64_t closing_eol(std::int64_t after) const {
        return std::min(byte_after(after - eol_bits), in.file_pos);
    }

    void set_page_start(std::int64_t bit) {
        page_start = bit;
        leading_eols = 0;
        leading_ends[0] = leading_ends[1] = -1;
    }

    // A line that begins at `first_bit` opens a page when none is open.
    void open_page(std::int64_t first_bit) {
        if (!page_open) {
            page_open = true;
            page = T4Page{};
            page.start_bit = page_start;
            page.first_line_bit = first_bit;
            page.leading_eols = leading_eols;
            page.leading_eol_ends[0] = leading_ends[0];
            page.leading_eol_ends[1] = leading_ends[1];
        }
    }

    T4Event give_line(T4LineKind kind, int pixels, std::int64_t first_bit, std::int64_t end,
                      bool dependent) {
        open_page(first_bit);
        line = T4Line{kind, pixels, first_bit, end, dependent};
        window_dependent = window_dependent || dependent;
        return T4Event::line;
    }

    T4Event end_of_data() {
        ended = true;
        if (page_open) {
            page_open = false;
            page.finished = false;
            page.data_end = page.end = in.file_pos;
            page.end_bit = in.file_pos * 8;
            return T4Event::page_end;
        }
        finished = true;
        return T4Event::end_of_data;
    }

    // A line that failed with `result`, from bit `before`: the search for the next EOL, which
    // closes it.
    T4Event bad_line(int result, std::int64_t before, bool dependent) {
        // A code error can be a black make-up code before an EOL whose first eight 0 bits the
        // decoder has taken; from eight bits back the search finds that EOL again. No other EOL
        // can end within those bits. After a result of codes past the buffered data the cursor
        // is in the decoder's end marker, and the search goes on from there.
        if (result != t4_past_buffer) {
            t4_move_bits(in, -8);
        }
        const std::int64_t search_from = bits();
        const bool closed = t4_find_eol(in) == 0;
        const bool search_dependent = spans_window(search_from);
        line_end = bits();
        if (!closed) {
            ended = true;
        }
        return give_line(kind_of(result), 0, before, closed ? closing_eol(line_end) : -1,
                         dependent || search_dependent || result == t4_past_buffer);
    }

    // An EOL alone, ending at bit `after`: an empty line, or one of an RTC. True when it ends
    // the open page.
    bool eol_alone(std::int64_t after) {
        if (!page_open) {
            if (leading_eols < 2) {
                leading_ends[leading_eols] = after;
            }
            ++leading_eols;
        }
        if (++eol_run < rtc_eols) {
            return false;
        }
        eol_run = 0;
        const bool ends_page = page_open;
        set_page_start(after);
        if (!ends_page) {
            return false;  // six EOLs before any line: no page
        }
        // The page's data ends where the RTC's first EOL begins; the fill bits before it stay
        // with the last line.
        page_open = false;
        page.finished = true;
        page.data_end = byte_after(line_end - eol_bits);
        page.end = byte_after(after);
        page.end_bit = after;
        return true;
    }

    // `whole`, when not null, counts the whole lines passed over instead of told.
    T4Event next(std::uint8_t* pixels, long* whole) {
        if (ended) {
            return end_of_data();
        }
        for (;;) {
            if (whole != nullptr) {
                // Whole lines in a row, without the steps below for each.
                const std::int64_t first = bits();
                if (const int n = t4_skip_whole_lines(in, window_dependent); n != 0) {
                    eol_run = 1;
                    line_end = bits();
                    open_page(first);
                    *whole += n;
                }
            }
            const std::int64_t before = bits();
            const int result = pixels != nullptr ? t4_decode_line(in, pixels) : t4_skip_line(in);
            const bool dependent = spans_window(before);
            if (result == t4_line_width && whole != nullptr) {
                // A whole line, as the end of this loop tells one, but not told.
                eol_run = 1;
                line_end = bits();
                open_page(before);
                window_dependent = window_dependent || dependent;
                ++*whole;
                continue;
            }
            if (result == t4_end_of_data) {
                // Data that ended inside a line; only zero fill after the last EOL is no line.
                ended = true;
                if (in.held_codes) {
                    return give_line(T4LineKind::cut_off, 0, before, -1, dependent);
                }
                return end_of_data();
            }
            if (result == 0) {
                // An EOL at the cursor, unless codes of no pixels (white 0, black 0...) came
                // first: then it ends a line of 0 pixels.
                const std::int64_t after = bits();
                if (in.held_codes) {
                    eol_run = 1;
                    line_end = after;
                    return give_line(T4LineKind::wrong_length, 0, before, closing_eol(after),
                                     dependent);
                }
                // Zero bits at the very end of the data read as an EOL completed by the
                // decoder's end marker; it is not in the data, so it ends no page.
                if (after > in.file_pos * 8) {
                    return end_of_data();
                }
                window_dependent = window_dependent || dependent;
                if (eol_alone(after)) {
                    return T4Event::page_end;
                }
                continue;
            }
            eol_run = 1;
            if (result > 0) {
                line_end = bits();
                return give_line(
                    result == t4_line_width ? T4LineKind::whole : T4LineKind::wrong_length, result,
                    before, closing_eol(line_end), dependent);
            }
            return bad_line(result, before, dependent);
        }
    }
};

T4PageReader::T4PageReader(T4Read read, std::int64_t offset, T4BitOrder order)
    : state_(std::make_unique<State>()) {
    state_->read = std::move(read);
    state_->begin({State::read_callable, state_.get()}, offset, order);
}

T4PageReader::T4PageReader(std::span<const std::uint8_t> data, std::int64_t offset,
                           T4BitOrder order)
    : state_(std::make_unique<State>()) {
    state_->data = data;
    state_->begin({State::read_span, state_.get()}, offset, order);
}

T4PageReader::~T4PageReader() = default;

T4Event T4PageReader::next(std::uint8_t* line) {
    return state_->next(line, nullptr);
}

T4Event T4PageReader::next_past_whole_lines(long& whole) {
    return state_->next(nullptr, &whole);
}

const T4Line& T4PageReader::line() const {
    return state_->line;
}

const T4Page& T4PageReader::page() const {
    return state_->page;
}

bool T4PageReader::page_open() const {
    return state_->page_open;
}

std::int64_t T4PageReader::data_end() const {
    return state_->in.file_pos;
}

bool T4PageReader::read_failed() const {
    return state_->in.read_failed;
}

bool T4PageReader::window_dependent() const {
    return state_->window_dependent;
}

T4AlignedStart t4_aligned_start(std::int64_t first_bit) {
    // The EOL's closing 1 goes just before the first bit; eleven 0 bits or more before it.
    const std::int64_t one = first_bit - 1;
    const int bit = static_cast<int>(one & 7);
    return {one >> 3, bit >= 3 ? 1 : 2, static_cast<std::uint8_t>(0xFF << bit),
            static_cast<std::uint8_t>(1 << bit)};
}

std::size_t t4_guess_page_starts(std::span<const std::uint8_t> data,
                                 std::vector<std::size_t>& ends) {
    const std::uint8_t* from = data.data();
    const std::uint8_t* const end = data.data() + data.size();
    while (const void* hit = ::memmem(from, static_cast<std::size_t>(end - from), t4_rtc_bytes,
                                      sizeof t4_rtc_bytes)) {
        const auto* at = static_cast<const std::uint8_t*>(hit);
        ends.push_back(static_cast<std::size_t>(at - data.data()) + sizeof t4_rtc_bytes);
        from = at + sizeof t4_rtc_bytes;
    }
    // Not the bytes of a pattern already found.
    return std::min(t4_guess_overlap, static_cast<std::size_t>(end - from));
}
