// Test helpers for plyfax: temporary directories, whole-file reads and writes, running a built
// tool as a process with its output captured, and PBM images drawn in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Whether a program can be found on PATH.
bool have_program(const std::string& name);

// A bitmap: rows of (width + 7) / 8 bytes, leftmost pixel in bit 7, 1 black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool pixel(int x, int y) const { return (bits[y * row_bytes() + x / 8] >> (7 - x % 8)) & 1; }
    void set(int x, int y) {
        bits[y * row_bytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

// Text-like pages: lines of "words" of black blocks, different for each seed.
Bitmap draw_page(int width, int height, unsigned seed);
std::string to_p4(const Bitmap& b);
std::string to_p1(const Bitmap& b);
// Parses a stream of P4 images (as plyfax topbm and g3topbm write them); throws on bad input.
std::vector<Bitmap> parse_p4_stream(const std::string& bytes);
// The bitmap centred on a 1728-pixel line, as plyfax frompbm places it.
Bitmap centre_on_fax_line(const Bitmap& b);

}  // namespace plyfax_test
