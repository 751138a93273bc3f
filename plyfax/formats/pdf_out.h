// Writing the pages of a fax data file as a PDF document: one PDF page per fax page, each
// holding the page as one CCITTFaxDecode image. The document is written front to back as the
// pages come, by a writer of its own (a few fixed kinds of object), so that memory does not
// grow with the page count: what is kept per page is its three objects' offsets for the cross-
// reference table.
//
// Page size: 1728 pixels across at 204 per inch (609.88 pt), and each line 1/98 inch (Normal)
// or 1/196 inch (Fine) tall, so that a Normal page keeps its shape: height = lines * 72 / 98
// (or 196) pt; an A4 page of 1143 Normal lines is 839.76 pt. With a paper size, the page is
// that paper and the image is scaled to fit it, keeping its shape, and centred.
//
// The image: /Width 1728, /Height the page's rows, /DeviceGray, 1 bit, /Filter /CCITTFaxDecode
// with /DecodeParms << /K 0 /Columns 1728 /Rows the rows /EndOfLine true /BlackIs1 false >>.
// A clean page's data is the page's bytes up to data_end, with the bit order of every byte
// reversed (the file has the first bit in bit 0, PDF reads bit 7 first), not decoded and not
// coded again:
//   - The RTC is left out: the filter stops after Rows rows.
//   - The data begins with one whole EOL and then the page's first line (where the page index
//     says it begins, whatever its place in a byte): the bytes before the one the EOL ends in
//     are left out, the bits before its closing 1 in that byte cleared, and one or two zero
//     bytes put in front to give it its eleven 0 bits. The filter takes one EOL before a
//     row; a second one would be read as a row of noise. For a page that begins with an EOL
//     on a byte boundary, as our encoder writes it, this is the page's own data, byte for
//     byte: the stream starts with that EOL.
//   - Fill before an EOL is allowed by T.4 and skipped by the filter, so /EncodedByteAlign
//     (which data from elsewhere need not meet) is not claimed.
//   - /BlackIs1 false: a decoded 0 bit is black, as DeviceGray paints it.
// A page with bad lines is coded again from its rows as the page index decodes them (what
// topbm shows), since readers differ in what they make of a bad line: some draw the rest of
// the page black. With Group 4 coding every page is coded again, as T.6 (/K -1, no EOLs).
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "plyfax/pages/pages.h"

namespace plyfax {

enum class PdfPaper { fax, a4, letter, b4 };

struct PdfOptions {
    bool g4 = false;                 // every page coded again as Group 4
    PdfPaper paper = PdfPaper::fax;  // fax: the page is the fax's own size
    std::string producer;            // /Producer; none when empty
    std::time_t created = -1;        // /CreationDate; none when negative
};

// Writes every page of `scan` as a PDF to `out`, reading each page's data from `source` (a
// descriptor that pread can read: the file the scan was made of) while the document is
// written, so that no more than a page of data is held at once. Returns the numbers (1 for
// the first) of the pages coded again for their bad lines. Throws ToolError for a failed or
// short read of `source`, OutputError when the document cannot be written. `scan` must have
// at least one page, and every page at least one row (the page index makes none without).
std::vector<int> write_pdf(const FaxScan& scan, int source, std::FILE* out,
                           const PdfOptions& options = {});

// The page size in points, for a page of `rows` lines at `resolution` (FaxInfo::resolution).
double pdf_page_width();
double pdf_page_height(long rows, int resolution);

}  // namespace plyfax
