// The 16-byte header at the start of every fax data file, and the summary read from it.
//
//   offset 0-3   signature: 'S' 'F' 0x01 0x00
//   offset 9     bit 6 (0x40): resolution, set = Fine, clear = Normal
//   offset 10    bit 0 (0x01): paper size, set = B4, clear = A4
//   all others   not examined when read; zero when written
//
// The page data (T.4) starts at offset 16 and runs to the end of the file.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int fax_header_size = 16;

struct FaxHeader {
    std::uint8_t bytes[fax_header_size];
};

// The signature followed by twelve zero bytes.
inline constexpr FaxHeader fax_header_template = {{'S', 'F', 0x01, 0x00}};

inline constexpr std::uint8_t resolution_normal = 0;
inline constexpr std::uint8_t resolution_fine = 1;
inline constexpr std::uint8_t paper_a4 = 0;
inline constexpr std::uint8_t paper_b4 = 1;

struct FaxInfo {
    std::uint8_t is_fax;      // 1 when the signature is there, else 0
    std::uint8_t resolution;  // 0 Normal, 1 Fine; set only when is_fax is 1
    std::uint8_t paper;       // 0 A4, 1 B4; set only when is_fax is 1
};

// The page geometry of fax data (ITU-T T.4): every line is 1728 pixels at 204 per inch across
// (8 per mm); lines are 98 per inch (3.85 per mm) at Normal and 196 (7.7 per mm) at Fine, so an
// A4 page is about 1143 or 2286 lines. Indexed by FaxInfo::resolution.
inline constexpr int fax_line_pixels = 1728;
inline constexpr int fax_pixels_per_inch = 204;
inline constexpr int fax_lines_per_inch[2] = {98, 196};

// Indexed by FaxInfo::resolution and FaxInfo::paper.
inline constexpr const char* resolution_names[2] = {"Normal", "Fine"};
inline constexpr const char* paper_names[2] = {"A4", "B4"};

// Interprets 16 header bytes. A header shorter than 16 bytes (a file that ends early) is not
// fax data. When is_fax comes out 0, resolution and paper keep what `info` held.
void parse_fax_header(FaxInfo& info, const std::uint8_t* bytes, std::size_t length);

// Whether a file's pages may join a destination's: the paper size must be the destination's,
// then the resolution. When both differ, the paper size is what is reported. The values are
// compared as given, so a destination value that was never recorded (0xFF) fits nothing.
enum class FaxFit : std::uint8_t { fits, paper_differs, resolution_differs };
FaxFit fax_fit(std::uint8_t src_paper, std::uint8_t src_resolution, std::uint8_t dest_paper,
               std::uint8_t dest_resolution);

// Reads one 16-byte item from the stream and fills `info` from it. The stream then stands at
// offset 16, the first byte of the page data (or at its end, for a shorter file).
void read_fax_header(FaxInfo& info, std::FILE* stream);

// The header a new file gets: the template with the two property bits. A resolution other than
// 1 counts as Normal, a paper size other than 1 as A4; is_fax is not looked at.
FaxHeader make_fax_header(const FaxInfo& info);

// Writes make_fax_header(info) as one 16-byte item at the stream's position. Returns the item
// count of the write: 1 when written (into the stream's buffer), 0 when not.
std::size_t write_fax_header(const FaxInfo& info, std::FILE* stream);
