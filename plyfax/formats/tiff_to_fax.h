// From TIFF pages to fax data: choosing the header for a set of TIFF files from their pages'
// tags, and coding their rows as fax pages with the project's own T.4 encoder.
//
// The work takes two passes. FaxFormatPlan reads every file's tags, not its page data: every
// page must be readable as fax rows, and the header is known, before anything is written.
// code_tiff_pages then decodes and codes the pages, one row at a time.
//
// Resolution: a page of 150 rows per inch or more is Fine, one of fewer Normal, and one that
// gives its pixels across but no rows per inch Normal too. A page that gives no resolution at
// all, or one no fax page can have (pixels across far from 204 to the inch, as 1728 pixels at
// 72 dots per inch, or rows far from 98 or 196), is read from the shape of its pixels, square
// (or unknown) Fine, about twice as wide as tall Normal, with a warning. All pages must agree
// unless the resolution is given.
//
// Paper: B4 when any page is longer than A4 (297 mm) by more than a4_margin_mm (10 mm) at
// the output's resolution, that is more than 1184 rows at Normal or 2368 at Fine, so that no
// page is cut short on paper; else A4. A given paper size is taken as it is.
//
// A file made by `plyfax totiff` from pages of our encoder gives back the same page data byte
// for byte: each row is coded again the same way, and each page ends with the same RTC.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "faxdata/fax_header.h"
#include "plyfax/formats/tiff_in.h"

namespace plyfax {

inline constexpr double a4_length_mm = 297;
inline constexpr double a4_margin_mm = 10;

// Whether a page of `lines` rows at `resolution` (FaxInfo's) needs B4 paper.
bool needs_b4(long lines, int resolution);

// What the command line says of the header; -1 leaves it to the pages.
struct FaxFormatChoice {
    int resolution = -1;
    int paper = -1;
};

// Told a warning about one of the files (by its name as given) and its text.
using PlanWarningSink = std::function<void(const std::string& file, const std::string& text)>;

class FaxFormatPlan {
  public:
    // `output` is the output's name as the user gave it, for the conversion hints; `warn` is
    // told of pages whose resolution is taken from their shape, once per file and kind.
    FaxFormatPlan(FaxFormatChoice choice, std::string output, PlanWarningSink warn = {});

    // Reads the tags of every page of the file that `reader` stands at the start of; `name` is
    // the file's name as the user gave it ("-" for standard input). Throws ToolError (without
    // the file's name) when a directory cannot be read, when a page cannot be coded as fax rows
    // (with the netpbm pipeline that converts the file), when a page's resolution differs
    // from the first page's, or when the file holds no page but thumbnails.
    void add_file(TiffReader& reader, const std::string& name);

    // The header for the pages seen: Normal and A4 when none were.
    FaxInfo result() const;
    long pages() const { return pages_; }

  private:
    FaxFormatChoice choice_;
    std::string output_;
    PlanWarningSink warn_;
    long pages_ = 0;
    int resolution_ = -1;          // the first page's, or the chosen one
    std::string first_page_;       // "page 1 of a.tif": the page that set resolution_
    std::string first_described_;  // "Normal (98 lines per inch)"
    bool b4_ = false;
};

// How many threads code_tiff_pages is worth giving here; 0 when one is as fast.
int tiff_coder_count();

// Decodes every page of the file that `reader` stands at the start of (`name` as libtiff
// names it) and writes it to `out` as fax pages: each row coded by t4_encode_line, each page
// ended by an RTC. With `threads` of 2 or more, as many further readers of the file decode and
// code pages ahead of the one written, which are written in order; the warnings of each page
// are told through `reader` as it is written; PLYFAX_THREADS caps them, and when none can start
// this thread codes every page. Returns the pages written. Throws ToolError for the input
// (without its name) and OutputError when `out` reports a write error; any other exception of
// a coder is thrown here once every coder has ended.
long code_tiff_pages(TiffReader& reader, std::FILE* out, const std::string& name, int threads);

}  // namespace plyfax
