// Pages of a fax data file copied byte for byte into another: the input's header, then whole
// pages (their data and the RTC that ends them), with no decoding and no coding. The input is
// read at offsets, so it must be a file that can be (the input layer spools a pipe first).
//
// This format's pages start and end on byte boundaries: every line ends in fill to a byte
// boundary and the RTC is 9 whole bytes. Data from elsewhere may end an RTC inside a byte and
// start the next page in the rest of it; such a page keeps its first bits only when it follows
// the page it shares that byte with. And a page without an RTC runs on into whatever follows
// it. write_pages refuses both rather than write pages that read differently.
#pragma once

#include <cstdio>
#include <vector>

#include "plyfax/pages.h"

namespace plyfax {

// Copies bytes [from, to) of the file open as `fd` to `out`. Throws ToolError on a read error
// or when the file ends before `to`, OutputError when `out` fails.
void copy_bytes(int fd, long from, long to, std::FILE* out);

// Throws ToolError, naming the page, when `pages` (numbers from 1 into scan.pages, in output
// order) cannot be copied one after another as they stand: an unfinished page that is not the
// last, or a page that shares its first byte with a page other than the one before it.
void check_page_order(int fd, const FaxScan& scan, const std::vector<long>& pages);

// check_page_order, then the input's 16 header bytes and each page from its data_start to its
// end, in the order given.
void write_pages(int fd, const FaxScan& scan, const std::vector<long>& pages, std::FILE* out);

}  // namespace plyfax
