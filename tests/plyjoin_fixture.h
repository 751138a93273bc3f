// What the black-box tests of the joining tool share: the tool's path, its fixed texts, fax
// headers as other programs write them, and a fixture that runs the tool in a fresh directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

namespace plyjoin_testing {

using testing_support::read_file;
using testing_support::run_tool;
using testing_support::TempDir;
using testing_support::ToolOptions;
using testing_support::ToolResult;
using testing_support::write_file;

inline const std::string plyjoin = PLYJOIN_PATH;

inline const std::string usage_text =
    "plyjoin - FAX data cat tool.\n"
    "Appends the page data of fax data files to a destination file.\n"
    "Linux port by the plyjoin developers.\n"
    "\n"
    "usage: plyjoin [options] dastfile srcfile(s)...\n"
    "options are:\n"
    "   -v       = no verbose\n"
    "   -#       = revision printout\n"
    "   -[?|h]   = this message\n"
    "\n";
inline const std::string revision = "$Header: RCS/plyjoin 1.3 93/12/10 03:36:49 plyjoin Exp $";

inline const std::string paper_message =
    "src \x82\xc6 dast \x82\xcc\x97\x70\x8e\x86\x83\x54\x83\x43\x83\x59\x82\xaa"
    "\x88\xe1\x82\xa2\x82\xdc\x82\xb7.\r\n";
inline const std::string resolution_message =
    "src \x82\xc6 dast \x82\xcc\x89\xf0\x91\x9c\x93\x78\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7."
    "\r\n";

enum Res { normal = 0, fine = 1 };
enum Paper { a4 = 0, b4 = 1 };

// A header as some other program may have written it: junk in the bytes nobody examines.
inline std::string header(Res res, Paper paper, bool junk = false) {
    std::string h(16, junk ? '\x5a' : '\0');
    h[0] = 'S';
    h[1] = 'F';
    h[2] = 1;
    h[3] = 0;
    h[9] = static_cast<char>((junk ? 0x3F : 0) | (res == fine ? 0x40 : 0));
    h[10] = static_cast<char>((junk ? 0xFE : 0) | (paper == b4 ? 1 : 0));
    return h;
}

// The header plyjoin writes into a new destination: signature, two bits, zeros.
inline std::string clean_header(Res res, Paper paper) {
    return header(res, paper, false);
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

class PlyjoinTest : public testing::Test {
  protected:
    TempDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const std::string& bytes) { write_file(path(name), bytes); }
    std::string get(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::lstat(path(name).c_str(), &st) == 0;
    }
    ToolResult run(const std::vector<std::string>& args, ToolOptions options = {}) {
        options.cwd = dir.path();
        return run_tool(plyjoin, args, options);
    }
};

}  // namespace plyjoin_testing
