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
// Offsets are file offsets, counted from the file's first byte.
#pragma once

#include <string>

#include "plyfax/pages/pages.h"

namespace plyfax {

std::string info_json(const std::string& file, const FaxScan& scan);
std::string info_json_error(const std::string& file, const std::string& error);

}  // namespace plyfax
