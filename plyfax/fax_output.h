// A new fax data file made from inputs one after another, as frompbm and fromtiff make it: the
// header, then each input's pages, then the whole file under its name, or nothing.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"

namespace plyfax {

// Writes `info`'s header to `output`, then calls `code` with each input's name and the output
// stream, in order, and commits the output. A failure is told under the output's name when it
// is the output's (OutputError), else under the input's; the run then stops with exit_failure
// and leaves no output.
int write_fax_file(const std::string& output, const FaxInfo& info,
                   const std::vector<std::string>& inputs,
                   const std::function<void(const std::string& input, std::FILE* out)>& code);

}  // namespace plyfax
