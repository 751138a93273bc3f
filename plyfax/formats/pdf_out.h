// Writing the pages of a fax data file as a PDF document with libqpdf: one PDF page per fax
// page, each holding its page's T.4 data as an image, not decoded and coded again.
//
// Page size: 1728 pixels across at 204 per inch (609.88 pt), and each line 1/98 inch (Normal)
// or 1/196 inch (Fine) tall, so that a Normal page keeps its shape: height = lines * 72 / 98
// (or 196) pt; an A4 page of 1143 Normal lines is 839.76 pt.
//
// The image: /Width 1728, /Height the page's rows, /DeviceGray, 1 bit, /Filter /CCITTFaxDecode
// with /DecodeParms << /K 0 /Columns 1728 /Rows the rows /EndOfLine true /EndOfBlock false
// /BlackIs1 false /DamagedRowsBeforeError n >>. Its data is the page's bytes up to data_end,
// with the bit order of every byte reversed (the file has the first bit in bit 0, PDF reads
// bit 7 first), not decoded and not coded again:
//   - The RTC is left out: the filter stops after Rows rows, so that a page cut off without
//     one reads the same way.
//   - The data begins with one whole EOL and then the page's first line (where the page index
//     says it begins, whatever its place in a byte): the bytes before the one the EOL ends in
//     are left out, the bits before its closing 1 in that byte cleared, and one or two zero
//     bytes put in front to give it its eleven 0 bits. The filter takes one EOL before a row;
//     a second one would be read as a row of noise. For a page that begins with an EOL on a
//     byte boundary, as our encoder writes it, this is the page's own data, byte for byte: the
//     stream starts with that EOL.
//   - Fill before an EOL is allowed by T.4 and skipped by the filter, so /EncodedByteAlign
//     (which data from elsewhere need not meet) is not claimed.
//   - /BlackIs1 false: a decoded 0 bit is black, as DeviceGray paints it.
//   - A page with bad lines gets /DamagedRowsBeforeError = its rows, so that a reader shows
//     all of it; a clean page 0.
#pragma once

#include <cstdio>

#include "plyfax/pages/pages.h"

namespace plyfax {

// Writes every page of `scan` as a PDF to `out`, reading each page's data from `source` (a
// descriptor that pread can read: the file the scan was made of) while the document is
// written, so that no more than a block of page data is held at once. Throws ToolError for a
// failed or short read of `source`, OutputError when the document cannot be written. `scan`
// must have at least one page, and every page at least one row (the page index makes none
// without).
void write_pdf(const FaxScan& scan, int source, std::FILE* out);

// The page size in points, for a page of `rows` lines at `resolution` (FaxInfo::resolution).
double pdf_page_width();
double pdf_page_height(long rows, int resolution);

}  // namespace plyfax
