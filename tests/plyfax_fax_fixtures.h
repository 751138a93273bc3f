// Fax data files built in memory for the page commands' tests: pages coded by the codec, code
// words packed by hand for damaged lines and for RTCs that do not end on a byte boundary.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plyfax_process.h"

namespace plyfax_fixtures {

// Code words of ITU-T T.4 (Modified Huffman), first transmitted bit first.
inline constexpr const char* eol = "000000000001";
inline constexpr const char* white_2 = "0111";
inline constexpr const char* white_0 = "00110101";
inline constexpr const char* white_mu_640 = "01100111";

// The RTC as this format writes it, and a 16-byte header.
extern const std::string rtc;
std::string header(bool fine = false);

// Packs code strings into bytes in stream bit order (first bit in bit 0), zero fill at the end.
std::string pack(const std::vector<std::string>& codes);
// The bits of `bytes` in stream order, as a string of '0' and '1'.
std::string bits_of(const std::string& bytes);

// The rows of a page, each as the codec's encoder writes it (EOL first, fill last).
std::vector<std::string> encode_rows(const plyfax_test::Bitmap& page);
std::string join(const std::vector<std::string>& parts);
// A page's rows, without its RTC.
std::string encode_page(const plyfax_test::Bitmap& page);

// Three different text pages of 40, 25 and 31 lines.
const plyfax_test::Bitmap& page(int i);

// Those three pages coded, each with its RTC; the second has two bad lines (a line of 640
// pixels at row 3, a bad EOL at row 11).
std::vector<std::string> sample_pages();

// A temporary file holding `bytes`, open for reading at its first byte; closed on destruction.
class MemoryFile {
  public:
    explicit MemoryFile(const std::string& bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::FILE* stream() const { return f_; }
    int fd() const;

  private:
    std::FILE* f_;
};

}  // namespace plyfax_fixtures
