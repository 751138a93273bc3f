// Coding every page of a fax data file again as Group 4 (T.6), in order, for the PDF and TIFF
// writers: the rows as one walk of the whole file decodes them (what topbm shows), coded by
// libtiff's encoder (G4PageCoder).
//
// Where pages hold real work, the rows are decoded on the page walk's threads
// (walk_pages_in_parallel) and the pages coded side by side on a pool of coders, a few pages in
// hand at most; from the first page that walk does not take, the walk from the start goes on.
// Each page is handed over in order either way, and the bytes are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "plyfax/pages/pages.h"

namespace plyfax {

// Page `index` (0 for the first) of `rows` rows, coded; `data` is valid during the call.
using G4PageTake =
    std::function<void(std::size_t index, long rows, const std::vector<std::uint8_t>& data)>;

// Codes every page of `scan` from the file open on `source` (the regular file the scan was made
// of; read at offsets and through a stream of its own), the first bit of each byte in bit 7 when
// `msb_first`, and hands each to `take` on the calling thread, in order. Throws ToolError for a
// read error or a file that no longer holds the pages of `scan`, and what `take` throws.
void code_pages_as_g4(const FaxScan& scan, int source, bool msb_first, const G4PageTake& take);

}  // namespace plyfax
