// Re-coding pages from one resolution to the other, line by line through the T.4 codec.
#include "plyfax/pages/resolution.h"

#include <cstring>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

// Takes the decoded lines of a walk and encodes them again into code_, which goes to write_ in
// pieces. Towards Fine, row() encodes each line twice; otherwise pair_ and held_ carry the first
// line of a pair until the second comes.
class Recoder : public RowSink {
  public:
    Recoder(std::uint8_t resolution,
            const std::function<void(const std::uint8_t*, std::size_t)>& write)
        : to_fine_(resolution == resolution_fine), write_(write) {
        code_.reserve(piece + t4_max_encoded_line);
    }

    bool begin_page(int) override {
        // A pair never spans two pages.
        held_ = false;
        return true;
    }

    void row(const std::uint8_t* line, const LineReport&) override {
        if (to_fine_) {
            put_line(line);
            put_line(line);
            return;
        }
        if (!held_) {
            std::memcpy(pair_, line, t4_line_bytes);
            held_ = true;
            return;
        }
        // A set bit is black, so OR keeps black from either line: 0x0F and 0x30 give 0x3F.
        for (int i = 0; i < t4_line_bytes; ++i) {
            pair_[i] |= line[i];
        }
        put_line(pair_);
        held_ = false;
    }

    bool end_page(const PageSummary&) override {
        // With five lines, the fifth is still held here and goes out alone, making three.
        if (held_) {
            put_line(pair_);
            held_ = false;
        }
        code_.insert(code_.end(), std::begin(t4_rtc_bytes), std::end(t4_rtc_bytes));
        flush();
        return true;
    }

    void flush() {
        if (!code_.empty()) {
            write_(code_.data(), code_.size());
            code_.clear();
        }
    }

  private:
    static constexpr std::size_t piece = 64 * 1024;

    void put_line(const std::uint8_t* line) {
        std::uint8_t copy[t4_line_buffer_size] = {};
        std::memcpy(copy, line, t4_line_bytes);
        const std::size_t at = code_.size();
        // Room for the longest line is made first, then cut to the n bytes written; n of 0 or less
        // adds nothing.
        code_.resize(at + t4_max_encoded_line);
        const int n = t4_encode_line(code_.data() + at, copy, 0, 0);
        code_.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
        if (code_.size() >= piece) {
            flush();
        }
    }

    bool to_fine_;
    // A reference: the caller's function must outlive this object.
    const std::function<void(const std::uint8_t*, std::size_t)>& write_;
    std::vector<std::uint8_t> code_;
    std::uint8_t pair_[t4_line_buffer_size] = {};
    bool held_ = false;
};

}  // namespace

FaxScan recode_pages(std::FILE* stream, std::uint8_t resolution,
                     const std::function<void(const std::uint8_t* data, std::size_t size)>& write) {
    Recoder recoder(resolution, write);
    FaxScan scan = scan_fax(stream, &recoder);
    // Hands on what is still in code_ if the walk stopped without end_page(); otherwise it is
    // empty and nothing is written.
    recoder.flush();
    return scan;
}

}  // namespace plyfax
