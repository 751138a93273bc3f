// Test helpers for plyfax: temporary directories, whole-file reads and writes, running a built
// tool as a process with its output captured, and PBM images drawn in memory (these last from
// tests/support/bitmap.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bitmap.h"
#include "tests/support/run_tool.h"

namespace plyfax_test {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using ToolRun = testing_support::ToolResult;

// Runs `program` with `args` in `cwd`, standard input from `stdin_path`; standard output is
// captured unless `stdout_path` names where it goes.
ToolRun run(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::string& stdin_path = "/dev/null",
            const std::string& stdout_path = "");

// Whether `part` stands anywhere in `text`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using testing_support::Bitmap;
using testing_support::centre_on_fax_line;
using testing_support::draw_page;
using testing_support::parse_p4_stream;
using testing_support::to_p1;
using testing_support::to_p4;

}  // namespace plyfax_test
