// The interface between plyfax and its PDF reading module (plyfax-pdf.so), which holds
// libqpdf: plain C types, so that the module can be loaded on demand and only by the commands
// that read a PDF. Every other command starts without libqpdf and what it depends on.
#pragma once

#include <cstddef>
#include <cstdio>

extern "C" {

// One page's fax image: the CCITTFaxDecode stream's data as the file holds it, and the
// parameters the decoder needs.
struct PlyfaxPdfImage {
    int page;         // 1 for the first
    long columns;     // /Columns
    long rows;        // the image's /Height
    long k;           // /K: < 0 Group 4, 0 one-dimensional, > 0 two-dimensional
    int end_of_line;  // /EndOfLine
    int byte_align;   // /EncodedByteAlign
    int inverted;     // coded white is drawn black (/BlackIs1 true, or a /Decode of [1 0])
    // The size the page draws the image at, in points; the page's MediaBox when the content
    // cannot be followed.
    double page_width;
    double page_height;
    const unsigned char* data;
    std::size_t size;
};

// Called for each page in order; a non-zero result stops the read (and is returned).
typedef int (*PlyfaxPdfTake)(void* context, const PlyfaxPdfImage* image);

// Reads the PDF open on `file` (seekable, left open) and hands each page's image to `take`.
// Returns 0 when every page was taken; plyfax_pdf_not_fax when a page is not one fax image,
// with "page N holds ..." in `message` and N in `failed_page`; plyfax_pdf_unreadable when the file
// cannot be read as a PDF, with the reason in `message`; or what `take` returned.
int plyfax_pdf_read_images(std::FILE* file, const char* name, PlyfaxPdfTake take, void* context,
                           int* failed_page, char* message, std::size_t message_size);

typedef int (*PlyfaxPdfReadImages)(std::FILE*, const char*, PlyfaxPdfTake, void*, int*, char*,
                                   std::size_t);
}

inline constexpr int plyfax_pdf_not_fax = -1;
inline constexpr int plyfax_pdf_unreadable = -2;
inline constexpr const char* plyfax_pdf_module_name = "plyfax-pdf.so";
inline constexpr const char* plyfax_pdf_entry_point = "plyfax_pdf_read_images";
