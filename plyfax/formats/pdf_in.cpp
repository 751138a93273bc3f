// The PDF reader: the module found and loaded, and its images written as TIFF strips.
#include "plyfax/formats/pdf_in.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <exception>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/formats/netpbm_hint.h"
#include "plyfax/formats/pdf_module.h"
#include "plyfax/formats/tiff_library.h"
#include "plyfax/io/failure.h"

#ifndef PLYFAX_MODULE_DIR
// Joined to the program's folder, so a program in /usr/bin looks in /usr/bin/../lib/plyfax, which
// is /usr/lib/plyfax. A build that defines the name itself replaces this value.
#define PLYFAX_MODULE_DIR "../lib/plyfax"
#endif

namespace plyfax {

namespace {

constexpr double points_per_inch = 72.0;

// The folder of the running program, where the build tree has the module; the installed
// module is in PLYFAX_MODULE_DIR, relative to that folder. Nothing from the environment is
// asked: the code loaded is the code installed with the program.
std::string program_folder() {
    std::vector<char> path(PATH_MAX + 1);
    // readlink writes no terminating zero, so the text is built from the returned length and not
    // from the buffer as a C string.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0) {
        return "";
    }
    std::string text(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// The entry point is kept in a static after the first success, and the module is never unloaded,
// so the pointer stays good for the life of the process. A failed attempt leaves it null, and the
// next call searches again.
PlyfaxPdfReadImages load_reader() {
    static PlyfaxPdfReadImages loaded = nullptr;
    if (loaded != nullptr) {
        return loaded;
    }
    const std::string folder = program_folder();
    const std::string places[] = {
        folder + "/" + PLYFAX_MODULE_DIR + "/" + plyfax_pdf_module_name,
        folder + "/" + plyfax_pdf_module_name,
    };
    std::string tried;
    // The installed place comes before the program's own folder, and the first file that exists
    // decides: if it will not load, the error is thrown and the second place is not tried.
    for (const std::string& path : places) {
        if (::access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // RTLD_NOW resolves every function when the module loads, so a missing one is reported
        // here and not in the middle of a read. RTLD_LOCAL keeps the module's symbols from serving
        // libraries loaded later.
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            throw ToolError("cannot load the PDF reader " + path + ": " +
                            (why != nullptr ? why : "unknown error"));
        }
        loaded = reinterpret_cast<PlyfaxPdfReadImages>(::dlsym(module, plyfax_pdf_entry_point));
        if (loaded == nullptr) {
            throw ToolError("the PDF reader " + path + " is not plyfax's");
        }
        return loaded;
    }
    throw ToolError(std::string("cannot read PDF files: the PDF reader ") + plyfax_pdf_module_name +
                    " is not installed (looked for " + tried + ")");
}

// poppler draws the page at about fax width, square pixels (taken as Fine), black and white;
// frompbm centres it on the fax line.
std::string conversion_hint(int page, const std::string& name, const std::string& output) {
    const std::string n = std::to_string(page);
    // A PDF from standard input has no name to repeat in a command, so the user gets a placeholder
    // to fill in.
    const std::string input = name == "-" ? "IN.pdf" : shell_word(name);
    return ". A fax page can be made of it with poppler's renderer:\n  pdftoppm -f " + n + " -l " +
           n + " -mono -scale-to-x 1728 -scale-to-y -1 " + input + frompbm_tail(true, output);
}

struct TiffError {
    std::string text;
};

// The state that goes through the module as an untyped context. take_image can only answer with a
// number, so the reason for a stop is left here in `refusal` or `thrown`, and pdf_pages_to_tiff
// reads it once the module has returned.
struct Conversion {
    TIFF* tif = nullptr;
    std::string name;
    std::string output;
    std::string refusal;        // set when a page is refused by this side
    std::exception_ptr thrown;  // what keep_image threw, thrown again once the module returns
};

bool set_page_tags(TIFF* tif, const PlyfaxPdfImage& image, std::uint16_t compression,
                   std::uint32_t options) {
    const TiffLibrary& tiff = libtiff();
    const auto rows = static_cast<std::uint32_t>(image.rows);
    // The chain stops at the first tag that libtiff refuses. Rows per strip equals the image's
    // height, so the page is one strip, as the single WriteRawStrip call in keep_image needs.
    bool ok = tiff.SetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
              tiff.SetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.columns)) &&
              tiff.SetField(tif, TIFFTAG_IMAGELENGTH, rows) &&
              tiff.SetField(tif, TIFFTAG_BITSPERSAMPLE, 1) &&
              tiff.SetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              tiff.SetField(tif, TIFFTAG_COMPRESSION, compression) &&
              tiff.SetField(tif, TIFFTAG_PHOTOMETRIC,
                            image.inverted ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE) &&
              tiff.SetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              tiff.SetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              tiff.SetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    // libtiff knows this tag only while Group 3 is the compression in force, so it is set after
    // TIFFTAG_COMPRESSION and for no other coding.
    if (ok && compression == COMPRESSION_CCITTFAX3) {
        ok = tiff.SetField(tif, TIFFTAG_GROUP3OPTIONS, options);
    }
    // Pixels over inches, with 72 points to the inch: 1728 columns drawn 612 points wide are 1728
    // / 8.5, about 203 per inch. A page size of zero or less leaves the resolution tags out and
    // avoids a division by zero.
    if (ok && image.page_width > 0 && image.page_height > 0) {
        ok = tiff.SetField(tif, TIFFTAG_XRESOLUTION,
                           static_cast<float>(static_cast<double>(image.columns) /
                                              (image.page_width / points_per_inch))) &&
             tiff.SetField(tif, TIFFTAG_YRESOLUTION,
                           static_cast<float>(static_cast<double>(image.rows) /
                                              (image.page_height / points_per_inch))) &&
             tiff.SetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    return ok;
}

// Chooses the TIFF compression that matches the image's parameters, then writes the data undecoded
// as one directory. Returns 0 to go on to the next page, or 1 with `refusal` set to stop the
// module.
int keep_image(Conversion* c, const PlyfaxPdfImage* image) {
    const std::string page = "page " + std::to_string(image->page);
    std::uint16_t compression = COMPRESSION_CCITTFAX3;
    std::uint32_t options = 0;
    if (image->columns != fax_line_pixels) {
        c->refusal = page + " holds a fax image " + std::to_string(image->columns) +
                     " pixels wide, where a fax line is 1728";
    } else if (image->rows <= 0) {
        c->refusal = page + " holds a fax image that gives no height";
    } else if (image->k < 0 && !image->byte_align) {
        // The order of the tests matters from here on: each form is taken with the options it
        // allows, and what no branch matches falls to the refusal at the end.
        compression = COMPRESSION_CCITTFAX4;
    } else if (image->k == 0 && image->end_of_line) {
        options = image->byte_align ? GROUP3OPT_FILLBITS : 0;
    } else if (image->k == 0 && image->byte_align) {
        // One-dimensional rows without EOLs can be told apart only because each starts on a byte,
        // which is TIFF's CCITTRLE form. With EOLs, the branch before has already taken them as
        // Group 3.
        compression = COMPRESSION_CCITTRLE;
    } else if (image->k > 0 && image->end_of_line) {
        options = GROUP3OPT_2DENCODING | (image->byte_align ? GROUP3OPT_FILLBITS : 0);
    } else {
        // For example, /K 4 without EOLs gives "(/K 4, no EOLs)", and byte-aligned Group 4 without
        // EOLs gives "(/K -1, no EOLs, rows byte-aligned)".
        c->refusal = page + " holds a fax image in a form plyfax does not read (/K " +
                     std::to_string(image->k) + (image->end_of_line ? "" : ", no EOLs") +
                     (image->byte_align ? ", rows byte-aligned" : "") + ")";
    }
    if (!c->refusal.empty()) {
        c->refusal += conversion_hint(image->page, c->name, c->output);
        return 1;
    }
    // The tags must be set before the strip is written, and WriteDirectory then closes this page
    // so that the next image starts a fresh one. The strip number is therefore 0 for every page.
    if (!set_page_tags(c->tif, *image, compression, options) ||
        libtiff().WriteRawStrip(c->tif, 0, const_cast<unsigned char*>(image->data),
                                static_cast<tmsize_t>(image->size)) < 0 ||
        !libtiff().WriteDirectory(c->tif)) {
        c->refusal = page + ": cannot keep its image in a TIFF file in memory";
        return 1;
    }
    return 0;
}

// Called from the module: nothing is thrown back through its frames, which belong to a C++
// runtime that need not be the program's.
int take_image(void* context, const PlyfaxPdfImage* image) noexcept {
    auto* c = static_cast<Conversion*>(context);
    try {
        return keep_image(c, image);
    } catch (...) {
        // Kept for pdf_pages_to_tiff, which throws it again when no frame of the module is left on
        // the stack.
        c->thrown = std::current_exception();
        return 1;
    }
}

}  // namespace

MemoryFile::MemoryFile() {
    fd_ = ::memfd_create("plyfax-pdf-pages", MFD_CLOEXEC);
    if (fd_ < 0) {
        throw ToolError("cannot make a file in memory: " + system_message(errno));
    }
}

MemoryFile::~MemoryFile() {
    ::close(fd_);
}

void pdf_pages_to_tiff(std::FILE* pdf, const std::string& name, const std::string& output,
                       const MemoryFile& tiff) {
    // A PDF says so in its first bytes (readers allow some junk in front of it); anything else
    // is refused here rather than left to the reader's repair of damaged files.
    char head[1024];
    // A file shorter than the buffer is no error here, so only ferror tells a failed read from a
    // short one.
    const std::size_t got = std::fread(head, 1, sizeof head, pdf);
    if (std::ferror(pdf) != 0) {
        throw ToolError("read error: " + system_message(errno));
    }
    if (std::string(head, got).find("%PDF-") == std::string::npos) {
        throw ToolError("not a PDF file");
    }
    // The bytes just examined must be given back, since the module is handed the same stream.
    if (std::fseek(pdf, 0, SEEK_SET) != 0) {
        throw ToolError("read error: " + system_message(errno));
    }
    // Done before the descriptor is duplicated, so that a missing module leaves no copy to close.
    const PlyfaxPdfReadImages read_images = load_reader();
    const TiffLibrary& library = libtiff();
    // libtiff closes the descriptor it is given, so it gets a copy and the MemoryFile keeps its
    // own. Both refer to one file and share one offset.
    const int copy = ::dup(tiff.fd());
    if (copy < 0) {
        throw ToolError("cannot make a file in memory: " + system_message(errno));
    }
    Conversion c;
    c.name = name;
    c.output = output;
    library.SetErrorHandler(nullptr);
    library.SetWarningHandler(nullptr);
    c.tif = library.FdOpen(copy, "pdf pages", "w");
    if (c.tif == nullptr) {
        ::close(copy);
        throw ToolError("cannot start a TIFF file in memory");
    }
    char message[1024] = "";
    int failed_page = 0;
    const int result = read_images(pdf, name == "-" ? "standard input" : name.c_str(), take_image,
                                   &c, &failed_page, message, sizeof message);
    // Close returns nothing, so the flush before it is what reports a failed write.
    const bool flushed = library.Flush(c.tif) == 1;
    library.Close(c.tif);
    // What this side recorded is looked at before `result`: when take_image stops the read, the
    // module only passes its 1 back and writes no message.
    if (c.thrown) {
        std::rethrow_exception(c.thrown);
    }
    if (!c.refusal.empty()) {
        throw ToolError(c.refusal);
    }
    if (result == plyfax_pdf_not_fax) {
        throw ToolError(message + conversion_hint(failed_page, name, output));
    }
    if (result != 0) {
        throw ToolError(message);
    }
    // Rewinding the original descriptor works although libtiff wrote through the copy, because the
    // two share the offset. The caller can then read from the first byte.
    if (!flushed || ::lseek(tiff.fd(), 0, SEEK_SET) != 0) {
        throw ToolError("cannot finish a TIFF file in memory");
    }
}

}  // namespace plyfax
