// Where an unfinished page can end: the end of its last line closed by an EOL, from the rows of
// the page index, or the end of the data when a trial decode shows the cut-off line whole.
#include "plyfax/pages/repair.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/pages/page_copy.h"

namespace plyfax {

namespace {

// A cut-off line longer than this is not tried: a whole line takes at most 975 bytes, and a
// long stretch of fill after it is no line worth keeping.
constexpr long longest_tail = 64 * 1024;

// Remembers, for the page being walked, the end of its last closed row and the pixels of a
// row cut off by the end of the data.
class LastLines : public RowSink {
  public:
    bool begin_page(int) override {
        closed_rows_ = 0;
        closed_end_ = -1;
        has_cut_off_ = false;
        return true;
    }
    void row(const std::uint8_t* line, const LineReport& report) override {
        if (report.end_offset >= 0) {
            ++closed_rows_;
            closed_end_ = report.end_offset;
        } else if (report.bad && report.kind == BadLine::cut_off) {
            has_cut_off_ = true;
            std::memcpy(cut_off_row_, line, t4_line_bytes);
        }
    }
    bool end_page(const PageSummary&) override { return true; }

    long closed_rows() const { return closed_rows_; }
    long closed_end() const { return closed_end_; }
    const std::uint8_t* cut_off_row() const { return has_cut_off_ ? cut_off_row_ : nullptr; }

  private:
    long closed_rows_ = 0;
    long closed_end_ = -1;
    bool has_cut_off_ = false;
    std::uint8_t cut_off_row_[t4_line_bytes] = {};
};

// Whether the cut-off line in bytes [from, to) becomes a whole line with the pixels `row` when
// an RTC follows it. `after_eol`: `from` lies inside the EOL that opens the line, so zero fill
// goes before it to make that EOL whole again; else `from` is the page's first byte. The trial
// is a page of its own in memory, read by a page reader of its own.
bool closes_whole(int fd, long from, long to, bool after_eol, const std::uint8_t* row) {
    if (to - from > longest_tail) {
        return false;
    }
    const std::size_t fill = after_eol ? 2 : 0;
    const auto size = static_cast<std::size_t>(to - from);
    std::vector<std::uint8_t> trial(fill + size + sizeof t4_rtc_bytes, 0);
    read_exactly_at(fd, trial.data() + fill, size, from);
    std::memcpy(trial.data() + fill + size, t4_rtc_bytes, sizeof t4_rtc_bytes);
    T4PageReader reader(trial, 0);
    std::uint8_t line[t4_line_buffer_size];
    long lines = 0;
    long pages = 0;
    bool same = false;
    bool finished = false;
    for (T4Event event; (event = reader.next(line)) != T4Event::end_of_data;) {
        if (event == T4Event::line) {
            ++lines;
            same = reader.line().kind == T4LineKind::whole &&
                   std::memcmp(line, row, t4_line_bytes) == 0;
        } else {
            ++pages;
            finished = reader.page().finished;
        }
    }
    return pages == 1 && finished && lines == 1 && same;
}

}  // namespace

RepairPlan plan_repair(std::FILE* stream, int fd, bool drop_unfinished) {
    RepairPlan plan;
    LastLines last;
    plan.scan = scan_fax(stream, &last);
    const FaxScan& scan = plan.scan;
    if (!scan.info.is_fax) {
        throw ToolError("not fax data");
    }
    const long file_end = scan.header_bytes + scan.data_bytes;
    if (!scan.unfinished()) {
        plan.keep = file_end;
        return plan;
    }
    const PageSummary& page = scan.pages.back();
    plan.page = static_cast<long>(scan.pages.size());
    long end = -1;  // where the kept part of the page ends
    long kept = 0;
    if (!drop_unfinished) {
        const bool has_closed = last.closed_rows() > 0;
        const long from = has_closed ? last.closed_end() : page.data_start;
        if (last.cut_off_row() != nullptr &&
            closes_whole(fd, from, page.data_end, has_closed, last.cut_off_row())) {
            end = page.data_end;
            kept = last.closed_rows() + 1;
        } else if (has_closed) {
            end = last.closed_end();
            kept = last.closed_rows();
        }
    }
    if (end < 0) {
        plan.change = RepairPlan::Change::left_out;
        plan.no_complete_line = !drop_unfinished;
        plan.keep = page.data_start;
        plan.lines_dropped = page.lines;
    } else {
        plan.change = RepairPlan::Change::ended;
        plan.keep = end;
        plan.add_rtc = true;
        plan.lines_kept = kept;
        plan.lines_dropped = page.lines - kept;
    }
    plan.bytes_dropped = file_end - plan.keep;
    return plan;
}

void write_repair(int fd, const RepairPlan& plan, std::FILE* out) {
    // A page left out may have begun inside the last byte kept: its bits there go too.
    const int lead = plan.change == RepairPlan::Change::left_out && plan.page > 0
                         ? plan.scan.pages[static_cast<std::size_t>(plan.page - 1)].lead_bits
                         : 0;
    copy_bytes(fd, 0, plan.keep - (lead != 0 ? 1 : 0), out);
    if (lead != 0) {
        unsigned char last = 0;
        read_exactly_at(fd, &last, 1, plan.keep - 1);
        last &= static_cast<unsigned char>(0xFF >> lead);
        if (std::fwrite(&last, 1, 1, out) != 1) {
            throw OutputError("write error: " + system_message(errno));
        }
    }
    if (plan.add_rtc && t4_write_rtc(out) != 1) {
        throw OutputError("write error: " + system_message(errno));
    }
}

}  // namespace plyfax
