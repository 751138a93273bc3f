// Byte ranges of the input copied through one buffer with pread, and the checks that a set of
// pages stays the same pages when put side by side.
#include "plyfax/page_copy.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/failure.h"

namespace plyfax {

namespace {

constexpr std::size_t copy_block = 64 * 1024;

// Page numbers count from 1, so page 1 is scan.pages[0]; 0 or a number past the last page throws
// before the vector is indexed.
const PageSummary& page_at(const FaxScan& scan, long number) {
    if (number < 1 || number > static_cast<long>(scan.pages.size())) {
        throw ToolError("internal error: no page " + std::to_string(number));
    }
    return scan.pages[static_cast<std::size_t>(number - 1)];
}

// Whether the page's first byte is its own: the byte before it ends the RTC before it with
// that RTC's last EOL's 1 bit in its last bit (stream order: bit 7).
bool starts_on_its_own_byte(int fd, const PageSummary& page) {
    // No RTC comes before a page that starts right after the header, and header bytes must not be
    // tested as one.
    if (page.data_start <= fax_header_size) {
        return true;
    }
    unsigned char before = 0;
    ssize_t got;
    do {
        got = ::pread(fd, &before, 1, page.data_start - 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) {
        throw ToolError(got < 0 ? "read error: " + system_message(errno)
                                : std::string("the file is shorter than when it was read"));
    }
    // With bit 7 last in stream order, 0x80 ends exactly on the byte boundary, while 0x08 leaves
    // four more bits after its 1 bit and gives false.
    return (before & 0x80) != 0;
}

}  // namespace

// An empty or reversed range copies nothing. pread takes its offset from `from`, so ranges can be
// copied in any order whatever the descriptor's position.
void copy_bytes(int fd, long from, long to, std::FILE* out) {
    std::vector<unsigned char> buffer(std::min<std::size_t>(copy_block, to > from ? to - from : 0));
    while (from < to) {
        const std::size_t want =
            std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(to - from));
        const ssize_t got = ::pread(fd, buffer.data(), want, from);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ToolError("read error: " + system_message(errno));
        }
        // End of file before `to`: `from` would never advance, and the loop would not end.
        if (got == 0) {
            throw ToolError("the file is shorter than when it was read");
        }
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) !=
            static_cast<std::size_t>(got)) {
            throw OutputError("write error: " + system_message(errno));
        }
        // Advances by what was read, not what was asked, so a short read continues at the next
        // byte.
        from += got;
    }
}

void check_page_order(int fd, const FaxScan& scan, const std::vector<long>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const long number = pages[i];
        const PageSummary& page = page_at(scan, number);
        if (!page.finished && i + 1 < pages.size()) {
            throw ToolError("page " + std::to_string(number) +
                            " is unfinished (it has no RTC), so the page after it would be "
                            "read as part of it; it can only come last (plyfax repair ends it)");
        }
        // For pages {3, 4} with page 3 ending where page 4 starts, the bytes stay adjacent in the
        // copy, so a shared byte does no harm; in {2, 4}, page 4 must pass the byte test.
        const bool after_its_neighbour =
            i > 0 && pages[i - 1] == number - 1 && page_at(scan, number - 1).end == page.data_start;
        if (!after_its_neighbour && !starts_on_its_own_byte(fd, page)) {
            throw ToolError("page " + std::to_string(number) +
                            " starts inside the last byte of the RTC before it, so it cannot be "
                            "copied byte for byte without the page before it");
        }
    }
}

// The whole list is checked before the header is written, so a refused list leaves `out`
// untouched.
void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, std::FILE* out) {
    check_page_order(fd, scan, pages);
    copy_bytes(fd, 0, fax_header_size, out);
    for (long number : pages) {
        const PageSummary& page = page_at(scan, number);
        copy_bytes(fd, page.data_start, page.end, out);
    }
}

}  // namespace plyfax
