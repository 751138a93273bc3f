// A new fax data file made from inputs one after another, as frompbm and fromtiff make it: the
// header, then each input's pages, then the whole file under its name, or nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"

namespace plyfax {

// Codes one line (the pixels between the white margins, as t4_encode_line takes them) and
// writes it; throws OutputError when the write fails.
void write_coded_line(std::FILE* out, std::uint8_t* line, int left_margin, int right_margin);
// Ends a page with the RTC; throws OutputError when the write fails.
void write_page_end(std::FILE* out);

// Writes `info`'s header to `output`, then calls `code` with each input's name and the output
// stream, in order, and commits the output. A failure is told under the output's name when it
// is the output's (OutputError), else under the input's; the run then stops with exit_failure
// and leaves no output.
int write_fax_file(const std::string& output, const FaxInfo& info,
                   const std::vector<std::string>& inputs,
                   const std::function<void(const std::string& input, std::FILE* out)>& code);

}  // namespace plyfax
