// Repair of a fax data file whose last page is unfinished (its data ends without an RTC):
// every whole page is kept byte for byte, and the unfinished one either ends after its last
// complete line with an RTC or is left out. Lines that failed to decode are kept as they are;
// nothing is redrawn.
//
// The last complete line is the last one that an EOL closes. A line cut off by the end of the
// data is complete too when all its 1728 pixels decoded and only fill follows them (a page
// that lost just its RTC): the RTC is then put right after it, which closes it as it stands.
// Anything after the last complete line (a cut-off line, the start of an RTC) is dropped.
#pragma once

#include <cstdint>
#include <cstdio>

#include "plyfax/pages/pages.h"

namespace plyfax {

struct RepairPlan {
    enum class Change : std::uint8_t {
        none,      // every page is finished: the output is the input
        ended,     // the unfinished page ends with an RTC after its last complete line
        left_out,  // the unfinished page is dropped (asked for, or no complete line)
    };
    Change change = Change::none;
    FaxScan scan;
    long page = 0;                  // the unfinished page, from 1; 0 for Change::none
    long keep = 0;                  // the output starts with bytes [0, keep) of the input ...
    bool add_rtc = false;           // ... followed by an RTC
    long lines_kept = 0;            // of the unfinished page
    long lines_dropped = 0;         // of the unfinished page: a cut-off line, or all when left out
    long bytes_dropped = 0;         // input bytes that are not in the output
    bool no_complete_line = false;  // left out because no line of it was complete
};

// Scans the fax data file `stream` (standing at its first byte, and a file `fd` can read at
// offsets: the same file) and decides what to write. Throws ToolError when it is not fax data
// or cannot be read.
RepairPlan plan_repair(std::FILE* stream, int fd, bool drop_unfinished);

// Writes the repaired file that `plan` describes.
void write_repair(int fd, const RepairPlan& plan, std::FILE* out);

}  // namespace plyfax
