// The PDF writer: a qpdf document built from an empty one, one page object, content stream and
// image XObject per fax page, with the image data handed to QPDFWriter by a provider that reads
// the page's bytes as they are written.
#include "plyfax/formats/pdf_out.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4_pages.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

namespace plyfax {

namespace {

constexpr double points_per_inch = 72.0;
constexpr int size_decimals = 4;  // of a point: far below what a reader can show
constexpr std::size_t read_block = 1 << 16;

constexpr std::array<std::uint8_t, 256> make_bit_reversal() {
    std::array<std::uint8_t, 256> table = {};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i) {
            r |= ((b >> i) & 1) << (7 - i);
        }
        table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> bit_reversal = make_bit_reversal();

// A read of the source that failed while qpdf was writing. qpdf may wrap or report what a
// provider throws in its own words; the failure is kept here too, so that it is told as a read
// error of the source whatever qpdf makes of it.
struct SourceFailure {
    bool failed = false;
    std::string message;
};

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::size_t read_at(int source, unsigned char* buffer, std::size_t size, long offset,
                    SourceFailure& failure) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread_all_signals(source, buffer + done, size - done, offset + static_cast<long>(done));
        if (got < 0) {
            failure.failed = true;
            failure.message = "read error: " + system_message(errno);
            throw ToolError(failure.message);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

[[noreturn]] void file_changed(SourceFailure& failure) {
    failure.failed = true;
    failure.message =
        "read error: the file ended before the page data it held when it was scanned (did it "
        "change meanwhile?)";
    throw ToolError(failure.message);
}

void send_reversed(Pipeline* pipe, unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = bit_reversal[bytes[i]];
    }
    pipe->write(bytes, size);
}

// Sends the page data of `source` from the bit `first_line_bit` (where its first line begins)
// to the byte `end`, each byte's bit order reversed, to `pipe`, with one whole EOL in front of
// that line: the filter takes one EOL before a row, and reads a second one, or an EOL begun in
// the last byte of the RTC before, as a row of noise.
void provide_page(int source, long first_line_bit, long end, Pipeline* pipe,
                  SourceFailure& failure) {
    std::vector<unsigned char> block(read_block);
    const T4AlignedStart start = t4_aligned_start(first_line_bit);
    const unsigned char fill[2] = {0, 0};
    pipe->write(fill, static_cast<std::size_t>(start.zero_bytes));
    for (long at = static_cast<long>(start.from); at < end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<long>(end - at, static_cast<long>(read_block)));
        const std::size_t got = read_at(source, block.data(), want, at, failure);
        if (got != want) {
            file_changed(failure);
        }
        if (at == start.from) {
            block[0] = static_cast<unsigned char>((block[0] & start.keep_mask) | start.eol_bit);
        }
        send_reversed(pipe, block.data(), got);
        at += static_cast<long>(got);
    }
    pipe->finish();
}

// The end of qpdf's output: the caller's stream, every write checked. qpdf's own stdio
// pipeline does not look at a failed flush, and the stream's error flag alone would let the
// output pass as written. qpdf finishes its pipelines from destructors, where nothing may be
// thrown: the first failure is kept, and told once qpdf is done.
class StreamOutput : public Pipeline {
  public:
    explicit StreamOutput(std::FILE* out) : Pipeline("PDF output", nullptr), out_(out) {}
    void write(unsigned char const* data, std::size_t size) override {
        if (error_ == 0 && std::fwrite(data, 1, size, out_) != size) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    void finish() override {
        if (error_ == 0 && std::fflush(out_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
    }
    void check() const {
        if (error_ != 0) {
            throw OutputError("write error: " + system_message(error_));
        }
    }

  private:
    std::FILE* out_;
    int error_ = 0;
};

QPDFObjectHandle real(double value) {
    return QPDFObjectHandle::newReal(value, size_decimals);
}

QPDFObjectHandle name(const char* text) {
    return QPDFObjectHandle::newName(text);
}

QPDFObjectHandle image_for(QPDF& pdf, const PageSummary& page, int source, SourceFailure& failure) {
    QPDFObjectHandle image = pdf.newStream();
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(fax_line_pixels));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.lines));
    dict.replaceKey("/ColorSpace", name("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));

    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/K", QPDFObjectHandle::newInteger(0));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(fax_line_pixels));
    parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(page.lines));
    parms.replaceKey("/EndOfLine", QPDFObjectHandle::newBool(true));
    parms.replaceKey("/EndOfBlock", QPDFObjectHandle::newBool(false));
    parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
    parms.replaceKey("/DamagedRowsBeforeError",
                     QPDFObjectHandle::newInteger(page.bad.total > 0 ? page.lines : 0));

    const long first_line_bit = page.first_line_bit;
    const long end = page.data_end;
    image.replaceStreamData(
        [source, first_line_bit, end, &failure](Pipeline* pipe) {
            provide_page(source, first_line_bit, end, pipe, failure);
        },
        name("/CCITTFaxDecode"), parms);
    return image;
}

void add_page(QPDF& pdf, QPDFPageDocumentHelper& pages, const PageSummary& page, int resolution,
              int source, SourceFailure& failure) {
    if (page.lines <= 0) {
        throw ToolError("internal error: a page without rows");
    }
    const double width = pdf_page_width();
    const double height = pdf_page_height(page.lines, resolution);
    const std::string draw =
        "q " + real(width).unparse() + " 0 0 " + real(height).unparse() + " 0 0 cm /Im0 Do Q\n";

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image_for(pdf, page, source, failure));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(QPDFObjectHandle::newInteger(0));
    box.appendItem(real(width));
    box.appendItem(real(height));

    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", name("/Page"));
    dict.replaceKey("/MediaBox", box);
    dict.replaceKey("/Resources", resources);
    dict.replaceKey("/Contents", pdf.newStream(draw));
    pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(dict)), false);
}

}  // namespace

double pdf_page_width() {
    return fax_line_pixels * points_per_inch / fax_pixels_per_inch;
}

double pdf_page_height(long rows, int resolution) {
    return static_cast<double>(rows) * points_per_inch /
           fax_lines_per_inch[resolution == resolution_fine ? 1 : 0];
}

void write_pdf(const FaxScan& scan, int source, std::FILE* out) {
    if (scan.pages.empty()) {
        throw ToolError("internal error: a PDF of no pages");
    }
    SourceFailure failure;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
        QPDFPageDocumentHelper pages(pdf);
        for (const PageSummary& page : scan.pages) {
            add_page(pdf, pages, page, scan.info.resolution, source, failure);
        }
        StreamOutput output(out);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&output);
        // The image data is already coded; qpdf must pass it through as it is, and the small
        // content streams may stay plain.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setDeterministicID(true);
        writer.write();
        output.check();
    } catch (const ToolError&) {
        throw;
    } catch (const std::exception& e) {
        if (failure.failed) {
            throw ToolError(failure.message);
        }
        throw OutputError(e.what());
    }
    if (failure.failed) {
        throw ToolError(failure.message);
    }
}

}  // namespace plyfax
