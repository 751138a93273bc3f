// Reading the fax pages of a PDF document: every page must be one CCITT fax image, which the
// PDF reading module (plyfax-pdf.so, loaded here on first use) takes out of the file as it
// stands. The images become the pages of a TIFF file in memory, each image's data one strip
// with the tags its /DecodeParms stand for, so that fromtiff's reading, rules and coding
// serve PDF pages as they are: libtiff decodes, our encoder codes again.
//
// Each page's resolution is the image's rows and columns against the size the page draws it
// at (the page's MediaBox when its content cannot be followed): an image drawn 11.7 inches
// tall with 2,300 rows is about 196 lines per inch, Fine; a fax page fitted to other paper
// keeps its own resolution.
//
// Refused, naming the page and what it holds, with a command line that makes a fax page of
// it: a page of text, of several images or none, an image of any other coding (JBIG2, JPEG,
// Flate ...), one not 1728 pixels wide, and CCITT data without EOLs (other than byte-aligned
// 1-D rows), which libtiff's decoder does not read.
#pragma once

#include <cstdio>
#include <string>

namespace plyfax {

// A descriptor, closed with it, of a file in memory.
class MemoryFile {
  public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Reads the PDF open on `pdf` (seekable, standing at its first byte) and writes its pages as a
// TIFF file to `tiff` (empty), left at its first byte. `name` is the PDF's name as the user
// gave it and `output` the output's, for the command lines offered. Throws ToolError (without
// the PDF's name).
void pdf_pages_to_tiff(std::FILE* pdf, const std::string& name, const std::string& output,
                       const MemoryFile& tiff);

}  // namespace plyfax
