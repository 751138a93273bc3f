// A fax data file split into one file per page: PREFIX-001.fax, PREFIX-002.fax and on, each
// the input's header and one page copied byte for byte (plyfax/page_copy.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

// The prefix an input gives when none is asked for: its name without the extension of its
// last component ("in/a.fax" -> "in/a"; "a" and ".fax" stay as they are).
std::string split_prefix(const std::string& input);

// The names of the pages' files: PREFIX-NNN.fax, numbered from 1 with as many digits as
// `page_count` needs and at least 3.
std::vector<std::string> split_names(const std::string& prefix, long page_count);

// The names among `names` under which something exists already (a symbolic link counts, even
// a broken one).
std::vector<std::string> existing_files(const std::vector<std::string>& names);

// Writes page i of `scan` (from 1) to names[i - 1], each file whole or not at all. Checks
// every page first (copy_starts), so that nothing is written for a file it would refuse.
// When an output fails, the files of this run that did not exist before it are removed again,
// and an OutputError names the output; a ToolError is about the input. `fd` reads the input at
// offsets.
void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names);

}  // namespace plyfax
