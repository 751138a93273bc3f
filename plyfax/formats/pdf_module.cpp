// The PDF reading module: libqpdf opens the document and takes each page's one CCITT fax
// image out as it stands in the file, not decoded. A page of anything else is named for what
// it holds.
#include "plyfax/formats/pdf_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <sstream>
#include <string>
#include <vector>

namespace {

// `what` completes the sentence "page N holds ..., not a fax image". The type does not derive from
// std::exception, so only the inner catch around fax_image_of takes it; thrown from elsewhere in
// the module, it would pass the outer catch and leave through the C interface.
struct NotFax {
    std::string what;
};

void copy_message(const std::string& text, char* message, std::size_t size) {
    if (size == 0) {
        return;
    }
    // Text that is too long is cut to leave room for the final zero: a buffer of 1024 bytes holds
    // at most 1023 characters.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// What an image that is not a fax image is, by its filter.
std::string image_kind(const std::string& filter) {
    static const std::map<std::string, std::string> kinds = {
        {"/JBIG2Decode", "a JBIG2 image"},
        {"/DCTDecode", "a JPEG image"},
        {"/JPXDecode", "a JPEG 2000 image"},
        {"/FlateDecode", "a Flate-compressed image"},
        {"/LZWDecode", "an LZW-compressed image"},
        {"/RunLengthDecode", "a run-length image"},
        {"", "an uncompressed image"},
    };
    const auto found = kinds.find(filter);
    // A filter outside the table is named without its slash, so /Crypt becomes "an image coded
    // with Crypt".
    return found != kinds.end() ? found->second : "an image coded with " + filter.substr(1);
}

// Returns the name of the image's single filter and puts the parameters that go with it in
// `parms`. PDF allows a filter to be a bare name or an array, and an array of one is treated like
// the bare name.
std::string filter_of(QPDFObjectHandle dict, QPDFObjectHandle& parms) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    parms = dict.getKey("/DecodeParms");
    if (filter.isArray()) {
        if (filter.getArrayNItems() == 0) {
            return "";
        }
        // A chain is refused even if one of its members is the fax filter, because the raw stream
        // data would then not be plain fax data. [/FlateDecode /CCITTFaxDecode] is reported as
        // "FlateDecode and CCITTFaxDecode one after the other".
        if (filter.getArrayNItems() > 1) {
            std::string names;
            for (int i = 0; i < filter.getArrayNItems(); ++i) {
                QPDFObjectHandle item = filter.getArrayItem(i);
                names += (i > 0 ? " and " : "") + (item.isName() ? item.getName().substr(1) : "?");
            }
            throw NotFax{"an image coded with " + names + " one after the other"};
        }
        filter = filter.getArrayItem(0);
        // Parameters in an array match the filters by position, so the first entry belongs to the
        // one filter. An empty array becomes null, which integer() and flag() answer with their
        // defaults.
        if (parms.isArray()) {
            parms =
                parms.getArrayNItems() > 0 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
        }
    }
    return filter.isName() ? filter.getName() : "";
}

// A missing key, a value of another type and parameters that are no dictionary at all give
// `otherwise`, so callers pass the default that PDF defines for the key.
long integer(QPDFObjectHandle parms, const char* key, long otherwise) {
    if (!parms.isDictionary() || !parms.getKey(key).isInteger()) {
        return otherwise;
    }
    return static_cast<long>(parms.getKey(key).getIntValue());
}

bool flag(QPDFObjectHandle parms, const char* key, bool otherwise) {
    if (!parms.isDictionary() || !parms.getKey(key).isBool()) {
        return otherwise;
    }
    return parms.getKey(key).getBoolValue();
}

// The one fax image of a page, or NotFax saying what the page holds.
QPDFObjectHandle fax_image_of(QPDFPageObjectHelper& page, PlyfaxPdfImage& image) {
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    // Text is judged by the fonts the page's resources list, not by its content stream.
    const bool text = resources.isDictionary() && resources.getKey("/Font").isDictionary() &&
                      !resources.getKey("/Font").getKeys().empty();
    std::map<std::string, QPDFObjectHandle> images = page.getImages();
    // The count only chooses the wording when the page has no image of its own; it refuses nothing
    // by itself.
    const std::size_t forms = page.getFormXObjects().size();
    if (text) {
        throw NotFax{images.empty() ? "text" : "text and images"};
    }
    if (images.empty()) {
        throw NotFax{forms > 0 ? "drawings (form XObjects) and no image of its own" : "no image"};
    }
    if (images.size() > 1) {
        throw NotFax{std::to_string(images.size()) + " images"};
    }
    QPDFObjectHandle stream = images.begin()->second;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle parms;
    const std::string filter = filter_of(dict, parms);
    if (filter != "/CCITTFaxDecode") {
        throw NotFax{image_kind(filter)};
    }
    // An image mask carries no colour space, so it is excused from the grey test. Any other image
    // without one is refused, since a missing entry is neither a name nor an array.
    const bool mask = flag(dict, "/ImageMask", false);
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    const bool gray = space.isName() && (space.getName() == "/DeviceGray" ||
                                         space.getName() == "/CalGray" || space.getName() == "/G");
    if (!mask && !gray &&
        !(space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName() &&
          space.getArrayItem(0).getName() == "/CalGray")) {
        throw NotFax{"a CCITT fax image in a colour space other than grey"};
    }
    // The line length comes from the decoder's parameters, where 1728 is PDF's default, but the
    // height comes from the image's own dictionary. A missing height becomes 0, which keep_image
    // refuses.
    image.columns = integer(parms, "/Columns", 1728);
    image.rows = integer(dict, "/Height", 0);
    image.k = integer(parms, "/K", 0);
    image.end_of_line = flag(parms, "/EndOfLine", false) ? 1 : 0;
    image.byte_align = flag(parms, "/EncodedByteAlign", false) ? 1 : 0;
    bool inverted = flag(parms, "/BlackIs1", false);
    QPDFObjectHandle decode = dict.getKey("/Decode");
    // A /Decode of [1 0] swaps black and white and [0 1] changes nothing. Together with /BlackIs1
    // true, [1 0] swaps back, so the image counts as not inverted.
    if (decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
        decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue()) {
        inverted = !inverted;
    }
    image.inverted = inverted ? 1 : 0;
    return stream;
}

// The size, in points, at which the page's content draws its image: the transformation in
// force at the image's Do, which maps the image's unit square onto the page. False when the
// content cannot be followed (an inline image, no Do, a malformed stream): the caller then
// takes the page's size.
bool drawn_size(QPDFPageObjectHelper& page, double& width, double& height) {
    std::string content;
    Pl_String into("content", nullptr, content);
    page.pipeContents(&into);
    using Matrix = std::array<double, 6>;
    // The six numbers a b c d e f of a PDF matrix, starting as the identity: x' = ax + cy + e and
    // y' = bx + dy + f.
    Matrix ctm = {1, 0, 0, 1, 0, 0};
    std::vector<Matrix> saved;
    std::vector<double> operands;
    std::istringstream tokens(content);
    std::string token;
    bool drawn = false;
    while (tokens >> token) {
        char* end = nullptr;
        const double value = std::strtod(token.c_str(), &end);
        // A token counts as a number only if strtod uses all of it; anything else is treated as an
        // operator or a name.
        if (end != token.c_str() && *end == '\0') {
            operands.push_back(value);
            continue;
        }
        if (token == "q") {
            saved.push_back(ctm);
        } else if (token == "Q") {
            // A Q without its q means the nesting cannot be trusted, so the page's size is used
            // instead.
            if (saved.empty()) {
                return false;
            }
            ctm = saved.back();
            saved.pop_back();
        } else if (token == "cm") {
            if (operands.size() < 6) {
                return false;
            }
            const double* m = &operands[operands.size() - 6];
            // The new matrix is applied before the one in force, as PDF's cm requires. After "0.5
            // 0 0 0.5 0 0 cm", a "1224 0 0 1584 0 0 cm" gives 612 by 792. The right side is
            // complete before it is assigned, so every term uses the old values.
            ctm = {m[0] * ctm[0] + m[1] * ctm[2],          m[0] * ctm[1] + m[1] * ctm[3],
                   m[2] * ctm[0] + m[3] * ctm[2],          m[2] * ctm[1] + m[3] * ctm[3],
                   m[4] * ctm[0] + m[5] * ctm[2] + ctm[4], m[4] * ctm[1] + m[5] * ctm[3] + ctm[5]};
        } else if (token == "Do") {
            if (drawn) {
                return false;  // drawn twice: no one size
            }
            // The lengths of the unit square's two sides after the transformation, which a
            // rotation does not change: the matrix 0 612 -792 0 792 0 still gives a width of 612
            // and a height of 792.
            width = std::hypot(ctm[0], ctm[1]);
            height = std::hypot(ctm[2], ctm[3]);
            drawn = true;
        } else if (token == "BI" || token == "ID") {
            // The bytes of an inline image are binary data that cannot be split into tokens at
            // white space.
            return false;
        }
        // An operator uses up its operands. A name such as /Im0 is itself an operand, so it clears
        // nothing.
        if (token.empty() || token[0] != '/') {
            operands.clear();
        }
    }
    return drawn && width > 0 && height > 0;
}

}  // namespace

// Unmangled and exported, so that dlsym finds it by the name in plyfax_pdf_entry_point.
extern "C" __attribute__((visibility("default"))) int plyfax_pdf_read_images(
    std::FILE* file, const char* name, PlyfaxPdfTake take, void* context, int* failed_page,
    char* message, std::size_t message_size) {
    // Declared outside the try so that the handler can name the page being read; 0 means that the
    // failure came before the first page.
    int page_number = 0;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        // The name serves libqpdf's messages only, and false leaves the stream open for the
        // caller, who owns it.
        pdf.processFile(name, file, false);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.empty()) {
            copy_message("the PDF has no pages", message, message_size);
            return plyfax_pdf_unreadable;
        }
        for (QPDFPageObjectHelper& page : pages) {
            ++page_number;
            PlyfaxPdfImage image = {};
            image.page = page_number;
            QPDFObjectHandle stream;
            try {
                stream = fax_image_of(page, image);
            } catch (const NotFax& e) {
                copy_message("page " + std::to_string(page_number) + " holds " + e.what +
                                 ", not a fax image",
                             message, message_size);
                *failed_page = page_number;
                return plyfax_pdf_not_fax;
            }
            // On false the two sizes may already hold values from a first Do, so both are replaced
            // here by the page box, corner against corner.
            if (!drawn_size(page, image.page_width, image.page_height)) {
                const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
                image.page_width = box.urx - box.llx;
                image.page_height = box.ury - box.lly;
            }
            // The raw data is the stream before any filter is undone. The buffer lives only until
            // the end of this turn of the loop, so `take` must be finished with the bytes when it
            // returns.
            std::shared_ptr<Buffer> data = stream.getRawStreamData();
            image.data = data->getBuffer();
            image.size = data->getSize();
            const int taken = take(context, &image);
            if (taken != 0) {
                // Passed on unchanged, with `message` and `failed_page` left as they were; the
                // callback keeps its own reason for stopping.
                return taken;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        // A failure on the third page reads "page 3: cannot read the PDF: ...". Turning libqpdf's
        // exceptions into a code and a text keeps them inside the module.
        copy_message((page_number > 0 ? "page " + std::to_string(page_number) + ": " : "") +
                         "cannot read the PDF: " + e.what(),
                     message, message_size);
        return plyfax_pdf_unreadable;
    }
}
