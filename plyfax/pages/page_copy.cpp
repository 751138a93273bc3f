// Byte ranges of the input copied through one buffer with pread, and the checks that a set of
// pages stays the same pages when put side by side.
#include "plyfax/pages/page_copy.h"

#include <unistd.h>

#include <bit>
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

// Where a copy of the page that does not follow the page before it starts. It is the page's
// first byte when the page has no bits in the byte before (the RTC before it ends on a byte
// boundary, as this format writes it), or when those bits are 0 and its own bytes begin with a
// whole EOL (eleven 0 bits or more): pages of separate files, each padded to a byte, joined.
// When the page begins with an EOL that began in that byte, the copy starts a byte or two
// later if the bytes after that EOL begin with a whole EOL of their own (coders that end a
// page with seven EOLs leave one after the RTC, which the page starts with and does without:
// an EOL alone is no line); else it starts at the page's first byte behind a byte of fill,
// which makes that EOL whole again. offset is -1 when the page begins with anything else in
// that byte: no copy of whole bytes keeps those bits.
CopyStart alone_start(int fd, const PageSummary& page) {
    if (page.data_start <= fax_header_size || page.lead_bits == 0) {
        return {page.data_start, false};
    }
    // The byte before the page, then the page's first bytes.
    constexpr int most_skipped = 2;
    unsigned char b[2 + most_skipped + 1] = {};
    const std::size_t got = read_at(fd, b, sizeof b, page.data_start - 1);
    if (got < 3) {
        throw ToolError(file_changed_text);
    }
    if ((b[0] >> (8 - page.lead_bits)) != 0) {
        return {-1, false};  // the page's first codes begin in the RTC's byte
    }
    auto whole_eol_at = [&](std::size_t i) {
        return i + 1 < got && b[i] == 0 && (b[i + 1] & 0x07) == 0;
    };
    if (whole_eol_at(1)) {
        return {page.data_start, false};
    }
    // The page's 0 bits up to its first 1 bit: at least eleven make the EOL it begins with.
    int zeros = page.lead_bits;
    for (std::size_t i = 1; i <= most_skipped && i < got; ++i) {
        if (b[i] == 0) {
            zeros += 8;
            continue;
        }
        if (zeros + std::countr_zero(b[i]) < 11) {
            return {-1, false};
        }
        const long after = page.data_start + static_cast<long>(i);
        if (std::popcount(b[i]) == 1 && after < page.end && whole_eol_at(i + 1)) {
            return {after, false};
        }
        return {page.data_start, true};
    }
    return {page.data_start, true};  // more 0 bits: fill, and the EOL after it
}

}  // namespace

void copy_bytes(int fd, long from, long to, std::FILE* out) {
    std::vector<unsigned char> buffer(std::min<std::size_t>(copy_block, to > from ? to - from : 0));
    while (from < to) {
        const std::size_t want =
            std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(to - from));
        read_exactly_at(fd, buffer.data(), want, from);
        if (std::fwrite(buffer.data(), 1, want, out) != want) {
            throw OutputError("write error: " + system_message(errno));
        }
        from += static_cast<long>(want);
    }
}

std::vector<CopyStart> copy_starts(int fd, const FaxScan& scan, const std::vector<long>& pages) {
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
            after_its_neighbour ? CopyStart{page.data_start, false} : alone_start(fd, page);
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
    const std::vector<CopyStart> starts = copy_starts(fd, scan, pages);
    copy_bytes(fd, 0, fax_header_size, out);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const long number = pages[i];
        const PageSummary& page = page_at(scan, number);
        if (starts[i].fill && std::fwrite(&fill_byte, 1, 1, out) != 1) {
            throw OutputError("write error: " + system_message(errno));
        }
        // The next page's first bits may stand in this page's last byte; they go only where
        // that page follows.
        const bool shares_last_byte = number < static_cast<long>(scan.pages.size()) &&
                                      page_at(scan, number + 1).lead_bits != 0 &&
                                      page_at(scan, number + 1).data_start == page.end;
        const bool next_follows = i + 1 < pages.size() && pages[i + 1] == number + 1;
        if (!shares_last_byte || next_follows) {
            copy_bytes(fd, starts[i].offset, page.end, out);
            continue;
        }
        copy_bytes(fd, starts[i].offset, page.end - 1, out);
        unsigned char last = 0;
        read_exactly_at(fd, &last, 1, page.end - 1);
        last &= static_cast<unsigned char>(0xFF >> page_at(scan, number + 1).lead_bits);
        if (std::fwrite(&last, 1, 1, out) != 1) {
            throw OutputError("write error: " + system_message(errno));
        }
    }
}

}  // namespace plyfax
