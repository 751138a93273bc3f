// What joining fax data files needs below the command line: what a file is before anything is
// written (its header, whether its last page is finished), and its page data copied from one
// descriptor to another in pieces, with a say between pieces in whether to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "faxdata/fax_header.h"

namespace plyfax {

struct JoinFacts {
    FaxInfo info = {};        // from the header; info.is_fax 0 when there is no fax data
    bool unfinished = false;  // the last page ends without an RTC
};

// A file up to this size is read whole by examine_for_join.
inline constexpr long long join_small_file = 4096;

// Looks at the file open as `fd`, `size` bytes long: its header, then how its data ends. Data
// that ends in the 9 bytes of an RTC ends a page; other endings are settled by a walk of the
// pages from a second descriptor of the file (read at offsets only; the position of `fd` may
// move). A small file is read whole, into `whole` when it is given, so that what is joined is
// the very bytes checked. Throws ToolError on a read error or for data the walk cannot take.
JoinFacts examine_for_join(int fd, long long size, std::vector<std::uint8_t>* whole = nullptr);

// Called between pieces of a copy with the bytes written since the last call; false stops it.
using GoOn = std::function<bool(long long written)>;

// Copies bytes [from, to) of `in` to `out` at its position (in the kernel where the two file
// systems let it). Returns false when `go_on` stopped it, after a whole piece. Throws
// ToolError when `in` fails or ends before `to`, OutputError when `out` fails.
bool copy_range(int in, long long from, long long to, int out, const GoOn& go_on);

// Writes all `size` bytes to `out`; throws OutputError when it cannot.
void write_out(int out, const void* data, std::size_t size);

}  // namespace plyfax
