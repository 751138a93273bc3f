// Byte ranges of the input copied through one buffer with pread, or by the kernel from file to
// file, and the checks that a set of pages stays the same pages when put side by side.
#include "plyfax/pages/page_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

namespace plyfax {

namespace {

constexpr std::size_t copy_block = 64 * 1024;
constexpr unsigned char fill_byte = 0;

const PageSummary& page_at(const FaxScan& scan, long number) {
    if (number < 1 || number > static_cast<long>(scan.pages.size())) {
        throw ToolError("internal error: no page " + std::to_string(number));
    }
    return scan.pages[static_cast<std::size_t>(number - 1)];
}

// Where a copy of the page that does not follow the page before it starts, from the page
// reader's account of how it begins. It is the page's first byte when the page has no bits in
// the byte before (the RTC before it ends on a byte boundary, as this format writes it), or
// when it begins with an EOL whose eleven 0 bits lie in its own bytes: pages of separate files,
// each padded to a byte, joined. When its first EOL began in that byte, the copy starts in the
// byte after the one that EOL ends in if a whole EOL of its own begins there (coders that end
// a page with seven EOLs leave one after the RTC, which the page starts with and does without:
// an EOL alone is no line); else it starts at the page's first byte behind a byte of fill,
// which makes that EOL whole again. offset is -1 when the page begins with anything but an EOL
// in that byte: no copy of whole bytes keeps those bits.
CopyStart alone_start(const PageSummary& page) {
    if (page.data_start <= fax_header_size || page.lead_bits == 0) {
        return {page.data_start, false};
    }
    if (page.leading_eols == 0) {
        return {-1, false};  // the page's first codes begin in the RTC's byte
    }
    constexpr long eol_zeros = 11;
    const long first_whole = page.data_start * 8L;  // the first bit of the page's own bytes
    const long one = page.leading_eol_ends[0] - 1;  // the first EOL's closing 1 bit
    if (one - first_whole >= eol_zeros) {
        return {page.data_start, false};
    }
    const long after = one / 8 + 1;
    if (page.leading_eols >= 2 && after < page.end &&
        page.leading_eol_ends[1] - 1 - after * 8 >= eol_zeros) {
        return {after, false};
    }
    return {page.data_start, true};
}

[[noreturn]] void write_failed() {
    throw OutputError("write error: " + system_message(errno));
}

// The bytes from..to of the file open on `fd` handed to `put` a block at a time, read through
// `buffer` (grown to a block, or to the bytes, when smaller).
template <typename Put>
void copy_through(int fd, long from, long to, std::vector<unsigned char>& buffer, Put put) {
    const std::size_t block = std::min<std::size_t>(copy_block, to > from ? to - from : 0);
    if (buffer.size() < block) {
        buffer.resize(block);
    }
    while (from < to) {
        const std::size_t want =
            std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(to - from));
        read_exactly_at(fd, buffer.data(), want, from);
        put(buffer.data(), want);
        from += static_cast<long>(want);
    }
}

// Where write_pages puts the output: byte ranges of the input, and bytes of its own.
class PageSink {
  public:
    virtual void copy(int fd, long from, long to) = 0;
    virtual void put(const unsigned char* bytes, std::size_t size) = 0;

  protected:
    ~PageSink() = default;
};

class StreamSink final : public PageSink {
  public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    void copy(int fd, long from, long to) override { copy_bytes(fd, from, to, out_); }
    void put(const unsigned char* bytes, std::size_t size) override {
        if (std::fwrite(bytes, 1, size, out_) != size) {
            write_failed();
        }
    }

  private:
    std::FILE* out_;
};

class DescriptorSink final : public PageSink {
  public:
    explicit DescriptorSink(int out) : out_(out) {}
    void copy(int fd, long from, long to) override {
        // The kernel's copy stops at the first trouble, and says not which side had it: the
        // rest then goes through a buffer, whose read or write fails again and is told as such
        // (a file that ended early too). Where it cannot copy at all (a pipe, a terminal, files
        // on two file systems), it is not asked again.
        while (kernel_copies_ && from < to) {
            auto at = static_cast<loff_t>(from);
            const ssize_t n =
                ::copy_file_range(fd, &at, out_, nullptr, static_cast<std::size_t>(to - from), 0);
            if (n > 0) {
                from += static_cast<long>(n);
                continue;
            }
            if (n == 0) {
                break;  // the file ends early: told below
            }
            if (errno != EINTR) {
                kernel_copies_ = false;
            }
        }
        if (from >= to) {
            return;
        }
        copy_through(fd, from, to, buffer_,
                     [this](const unsigned char* bytes, std::size_t size) { put(bytes, size); });
    }
    void put(const unsigned char* bytes, std::size_t size) override {
        if (!write_all(out_, bytes, size)) {
            write_failed();
        }
    }

  private:
    int out_;
    bool kernel_copies_ = true;
    std::vector<unsigned char> buffer_;
};

void write_pages_to(int fd, const FaxScan& scan, const std::vector<long>& pages, PageSink& out) {
    const std::vector<CopyStart> starts = copy_starts(scan, pages);
    out.copy(fd, 0, fax_header_size);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const long number = pages[i];
        const PageSummary& page = page_at(scan, number);
        if (starts[i].fill) {
            out.put(&fill_byte, 1);
        }
        // The next page's first bits may stand in this page's last byte; they go only where
        // that page follows.
        const bool shares_last_byte = number < static_cast<long>(scan.pages.size()) &&
                                      page_at(scan, number + 1).lead_bits != 0 &&
                                      page_at(scan, number + 1).data_start == page.end;
        const bool next_follows = i + 1 < pages.size() && pages[i + 1] == number + 1;
        if (!shares_last_byte || next_follows) {
            out.copy(fd, starts[i].offset, page.end);
            continue;
        }
        out.copy(fd, starts[i].offset, page.end - 1);
        unsigned char last = 0;
        read_exactly_at(fd, &last, 1, page.end - 1);
        last &= static_cast<unsigned char>(0xFF >> page_at(scan, number + 1).lead_bits);
        out.put(&last, 1);
    }
}

}  // namespace

void copy_bytes(int fd, long from, long to, std::FILE* out) {
    std::vector<unsigned char> buffer;
    copy_through(fd, from, to, buffer, [out](const unsigned char* bytes, std::size_t size) {
        if (std::fwrite(bytes, 1, size, out) != size) {
            write_failed();
        }
    });
}

std::vector<CopyStart> copy_starts(const FaxScan& scan, const std::vector<long>& pages) {
    std::vector<CopyStart> starts;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const long number = pages[i];
        const PageSummary& page = page_at(scan, number);
        if (!page.finished && i + 1 < pages.size()) {
            throw ToolError("page " + std::to_string(number) +
                            " is unfinished (it has no RTC), so the page after it would be "
                            "read as part of it; it can only come last (plyfax repair ends it)");
        }
        const bool after_its_neighbour =
            i > 0 && pages[i - 1] == number - 1 && page_at(scan, number - 1).end == page.data_start;
        const CopyStart start =
            after_its_neighbour ? CopyStart{page.data_start, false} : alone_start(page);
        if (start.offset < 0) {
            throw ToolError("page " + std::to_string(number) +
                            " starts inside the last byte of the RTC before it, so it cannot be "
                            "copied byte for byte without the page before it");
        }
        starts.push_back(start);
    }
    return starts;
}

void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, std::FILE* out) {
    StreamSink sink(out);
    write_pages_to(fd, scan, pages, sink);
}

void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, int out) {
    DescriptorSink sink(out);
    write_pages_to(fd, scan, pages, sink);
}

}  // namespace plyfax
