// Pages of a fax data file copied byte for byte into another: the input's header, then whole
// pages (their data and the RTC that ends them), with no decoding and no coding. The input is
// read at offsets, so it must be a file that can be (the input layer spools a pipe first).
//
// This format's pages start and end on byte boundaries: every line ends in fill to a byte
// boundary and the RTC is 9 whole bytes. Data from other coders may end an RTC inside a byte,
// and the page after it then begins in that byte (PageSummary::lead_bits). Such a page is
// copied from its first byte when its own bytes begin with a whole EOL (pages of separate
// files, each padded to a byte, joined); from a byte or two later when its first bytes hold
// only the rest of a seventh EOL after the RTC; and behind one byte of fill when they hold the
// rest of its first EOL, which the fill makes whole. How a page begins is the page index's
// account (PageSummary's leading EOLs); nothing here reads the page's bits. A page whose codes
// begin in that byte reads the same only behind the page it shares the byte with. And a page
// without an RTC runs on into whatever follows it. write_pages refuses both rather than write pages
// that read differently.
#pragma once

#include <cstdio>
#include <vector>

#include "plyfax/pages/pages.h"

namespace plyfax {

// Copies bytes [from, to) of the file open as `fd` to `out`. Throws ToolError on a read error
// or when the file ends before `to`, OutputError when `out` fails.
void copy_bytes(int fd, long from, long to, std::FILE* out);

// Where a copy of a page starts: at `offset`, behind one byte of fill when `fill` is set.
struct CopyStart {
    long offset = 0;
    bool fill = false;
};

// Where each of `pages` (numbers from 1 into scan.pages, in output order) is copied from: its
// data_start, or as above. Throws ToolError, naming the page, when the pages cannot be put one
// after another as they stand: an unfinished page that is not the last, or a page that can
// follow only the page before it and does not.
std::vector<CopyStart> copy_starts(const FaxScan& scan, const std::vector<long>& pages);

// copy_starts, then the input's 16 header bytes and each page from its start to its end (the
// byte after its RTC), in the order given. Bits of the next page in a page's last byte are
// cleared unless that page comes next.
void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, std::FILE* out);
// The same bytes written to the descriptor `out` at its position, copied by the kernel from file
// to file where it can (copy_file_range), so that they pass through no buffer of ours;
// elsewhere (a pipe, a terminal, another file system) through a buffer as above. The same
// errors as above, with the same texts.
void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, int out);

}  // namespace plyfax
