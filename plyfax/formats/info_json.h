// The report of `plyfax info --json`: one JSON object a file, on one line, for scripts that
// check an archive.
//
//   {"file": NAME, "fax": true, "resolution": "Normal"|"Fine", "paper": "A4"|"B4",
//    "data_bytes": N, "page_count": N, "finished": BOOL, "bad_lines": N,
//    "pages": [{"number": 1, "lines": N, "finished": BOOL, "data_start": OFFSET,
//               "end": OFFSET, "bad_lines": N,
//               "bad_by_kind": {"bad_eol": N, "code_error": N, "too_long": N,
//                               "past_buffer": N, "wrong_length": N, "cut_off": N},
//               "first_bad_offset": OFFSET|null, "longest_bad_run": N}, ...]}
//   {"file": NAME, "fax": false, "header_bytes": N}          not fax data
//   {"file": NAME, "error": TEXT}                            could not be read
//
// Offsets are file offsets, counted from the file's first byte. A file's object is written a
// page at a time, never built whole, so that the memory it takes does not grow with its pages.
#pragma once

#include <cstdio>
#include <string>

#include "plyfax/pages/pages.h"

namespace plyfax {

// Write the object and its newline to `out`; a failed write is left in the stream's error
// state for the caller to check.
void write_info_json(std::FILE* out, const std::string& file, const FaxScan& scan);
void write_info_json_error(std::FILE* out, const std::string& file, const std::string& error);

}  // namespace plyfax
