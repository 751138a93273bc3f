// The PDF writer: the catalog and the document information first, then each page's three
// objects (page, content stream, image) as the page comes, then the page tree, whose kids are
// known from the page count alone, and the cross-reference table. Object numbers are fixed by
// the page's place: page i (from 0) is object 4 + 3i, its content 5 + 3i, its image 6 + 3i.
#include "plyfax/formats/pdf_out.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/raw_g3.h"
#include "faxdata/t4.h"
#include "faxdata/t4_pages.h"
#include "plyfax/formats/g4_pages.h"
#include "plyfax/formats/provenance.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"

namespace plyfax {

namespace {

constexpr double points_per_inch = 72.0;
constexpr std::size_t read_block = 1 << 16;
constexpr long catalog_object = 1;
constexpr long pages_object = 2;
constexpr long info_object = 3;
constexpr long first_page_object = 4;
constexpr long objects_per_page = 3;

// A number of points, to four decimals (far below what a reader can show), without the zeros
// after the last digit that counts.
std::string number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// A PDF literal string: ( ) and \ escaped.
std::string literal(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + ")";
}

[[noreturn]] void file_changed() {
    throw ToolError(file_changed_text);
}

// The output, every write checked, and the count of bytes written for the offsets.
class PdfOutput {
  public:
    explicit PdfOutput(std::FILE* out) : out_(out) {}
    void put(const void* data, std::size_t size) {
        if (size > 0 && std::fwrite(data, 1, size, out_) != size) {
            throw OutputError("write error: " + system_message(errno != 0 ? errno : EIO));
        }
        at_ += size;
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void flush() {
        if (std::fflush(out_) != 0) {
            throw OutputError("write error: " + system_message(errno != 0 ? errno : EIO));
        }
    }
    std::uint64_t at() const { return at_; }

  private:
    std::FILE* out_;
    std::uint64_t at_ = 0;
};

// A clean page's data as the image holds it: read in blocks from `source` and sent in PDF bit
// order, with one whole EOL in front of its first line, wherever in a byte the page reader found
// that line to begin. The filter takes one EOL before a row, and reads a second one, or an EOL
// begun in the last byte of the RTC before, as a row of noise. The one place the writer reads a
// page's bytes.
class PageData {
  public:
    PageData(int source, const PageSummary& page)
        : source_(source), end_(page.data_end), block_(read_block) {
        const T4AlignedStart start = t4_aligned_start(page.first_line_bit);
        at_ = static_cast<long>(start.from);
        fill_bytes_ = start.zero_bytes;
        fill_block();
        if (got_ > 0) {
            block_[0] = static_cast<std::uint8_t>((block_[0] & start.keep_mask) | start.eol_bit);
        }
    }
    std::uint64_t size() const {
        return static_cast<std::uint64_t>(fill_bytes_) + static_cast<std::uint64_t>(end_ - at_) -
               from_;
    }
    void send(PdfOutput& out) {
        const std::uint8_t fill[2] = {0, 0};
        out.put(fill, static_cast<std::size_t>(fill_bytes_));
        for (;;) {
            reverse_bits(block_.data() + from_, got_ - from_);
            out.put(block_.data() + from_, got_ - from_);
            at_ += static_cast<long>(got_);
            from_ = 0;
            if (at_ >= end_) {
                return;
            }
            fill_block();
        }
    }

  private:
    void fill_block() {
        const auto want =
            static_cast<std::size_t>(std::min<long>(end_ - at_, static_cast<long>(read_block)));
        read_exactly_at(source_, block_.data(), want, at_);
        got_ = want;
    }

    int source_;
    long at_;
    long end_;
    std::vector<std::uint8_t> block_;
    std::size_t got_ = 0;
    std::size_t from_ = 0;
    int fill_bytes_ = 0;
};

// The paper's size in points: A4 and B4 (ISO, 250 x 353 mm) from millimetres, Letter 8.5 x 11
// inches.
void paper_size(PdfPaper paper, double& width, double& height) {
    constexpr double mm = points_per_inch / 25.4;
    switch (paper) {
        case PdfPaper::a4:
            width = 210 * mm;
            height = 297 * mm;
            return;
        case PdfPaper::letter:
            width = 8.5 * points_per_inch;
            height = 11 * points_per_inch;
            return;
        case PdfPaper::b4:
            width = 250 * mm;
            height = 353 * mm;
            return;
        case PdfPaper::fax:
            return;
    }
}

class PdfDocument {
  public:
    PdfDocument(const FaxScan& scan, int source, std::FILE* out, const PdfOptions& options)
        : scan_(scan),
          source_(source),
          out_(out),
          options_(options),
          offsets_(static_cast<std::size_t>(
              first_page_object + objects_per_page * static_cast<long>(scan.pages.size()))) {
        // The binary comment tells transfer programs that the file is not text.
        out_.put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        begin_object(catalog_object);
        out_.put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        begin_object(info_object);
        std::string info = "<<";
        if (!options.producer.empty()) {
            info += " /Producer " + literal(options.producer);
        }
        if (options.created >= 0) {
            info += " /CreationDate " + literal(pdf_date(options.created));
        }
        out_.put(info + " >>\nendobj\n");
    }

    std::size_t pages_written() const { return next_; }

    // The clean pages before page `index` (from 0), from their data as it stands.
    void write_clean_pages_up_to(std::size_t index) {
        while (next_ < index) {
            const PageSummary& page = scan_.pages[next_];
            PageData data(source_, page);
            write_page_objects(page.lines, 0, data.size());
            data.send(out_);
            end_stream();
        }
    }

    // Page `index`, the next to go, from its data coded again (in PDF bit order).
    void write_coded_page(std::size_t index, long rows, const std::vector<std::uint8_t>& data) {
        write_clean_pages_up_to(index);
        write_page_objects(rows, options_.g4 ? -1 : 0, data.size());
        out_.put(data.data(), data.size());
        end_stream();
    }

    void finish() {
        write_clean_pages_up_to(scan_.pages.size());
        begin_object(pages_object);
        out_.put("<< /Type /Pages /Count " + std::to_string(scan_.pages.size()) + " /Kids [");
        std::string kids;
        for (std::size_t i = 0; i < scan_.pages.size(); ++i) {
            kids += (i % 10 == 0 ? "\n" : " ") + std::to_string(page_object(i)) + " 0 R";
            if (kids.size() > 4096) {
                out_.put(kids);
                kids.clear();
            }
        }
        out_.put(kids + " ]\n>>\nendobj\n");
        const std::uint64_t xref = out_.at();
        out_.put("xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n");
        std::string table;
        for (std::size_t n = 1; n < offsets_.size(); ++n) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                          static_cast<unsigned long long>(offsets_[n]));
            table += entry;
            if (table.size() > 4096) {
                out_.put(table);
                table.clear();
            }
        }
        out_.put(table);
        out_.put("trailer\n<< /Size " + std::to_string(offsets_.size()) +
                 " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        out_.flush();
    }

  private:
    static long page_object(std::size_t index) {
        return first_page_object + objects_per_page * static_cast<long>(index);
    }

    void begin_object(long n) {
        offsets_[static_cast<std::size_t>(n)] = out_.at();
        out_.put(std::to_string(n) + " 0 obj\n");
    }

    void end_stream() {
        out_.put("\nendstream\nendobj\n");
        ++next_;
    }

    // The page, its content stream, and the image's dictionary, up to where its data goes.
    void write_page_objects(long rows, int k, std::uint64_t data_size) {
        if (rows <= 0) {
            throw ToolError("internal error: a page without rows");
        }
        const long page = page_object(next_);
        const double fax_width = pdf_page_width();
        const double fax_height = pdf_page_height(rows, scan_.info.resolution);
        double width = fax_width;
        double height = fax_height;
        double x = 0;
        double y = 0;
        double image_width = fax_width;
        double image_height = fax_height;
        if (options_.paper != PdfPaper::fax) {
            paper_size(options_.paper, width, height);
            const double scale = std::min(width / fax_width, height / fax_height);
            image_width = fax_width * scale;
            image_height = fax_height * scale;
            x = (width - image_width) / 2;
            y = (height - image_height) / 2;
        }
        begin_object(page);
        out_.put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(width) + " " +
                 number(height) + "] /Resources << /XObject << /Im0 " + std::to_string(page + 2) +
                 " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>\nendobj\n");
        const std::string draw = "q " + number(image_width) + " 0 0 " + number(image_height) + " " +
                                 number(x) + " " + number(y) + " cm /Im0 Do Q\n";
        begin_object(page + 1);
        out_.put("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                 "endstream\nendobj\n");
        begin_object(page + 2);
        const std::string rows_text = std::to_string(rows);
        out_.put("<< /Type /XObject /Subtype /Image /Width 1728 /Height " + rows_text +
                 " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                 " /DecodeParms << /K " +
                 std::to_string(k) + " /Columns 1728 /Rows " + rows_text +
                 (k == 0 ? " /EndOfLine true" : "") + " /BlackIs1 false >> /Length " +
                 std::to_string(data_size) + " >>\nstream\n");
    }

    const FaxScan& scan_;
    int source_;
    PdfOutput out_;
    const PdfOptions& options_;
    std::vector<std::uint64_t> offsets_;
    std::size_t next_ = 0;
};

// Codes again, from the rows the walk decodes, the pages with bad lines, and hands each to the
// document when it ends; the pages between go as they stand.
class PageRecoder : public RowSink {
  public:
    PageRecoder(const FaxScan& scan, PdfDocument& doc)
        : scan_(scan), doc_(doc), line_(t4_line_buffer_size) {}

    bool begin_page(int number) override {
        const auto index = static_cast<std::size_t>(number - 1);
        if (index >= scan_.pages.size()) {
            file_changed();
        }
        coding_ = scan_.pages[index].bad.total > 0;
        rows_ = 0;
        coded_.clear();
        return coding_;
    }

    void row(const std::uint8_t* line, const LineReport&) override {
        ++rows_;
        std::copy_n(line, t4_line_bytes, line_.begin());
        std::uint8_t out[t4_max_encoded_line];
        const int n = t4_encode_line(out, line_.data(), 0, 0);
        coded_.insert(coded_.end(), out, out + n);
    }

    bool end_page(const PageSummary& page) override {
        const std::size_t index = doc_.pages_written() + pending_clean_;
        if (index >= scan_.pages.size() || page.data_start != scan_.pages[index].data_start ||
            page.lines != scan_.pages[index].lines) {
            file_changed();
        }
        if (!coding_) {
            ++pending_clean_;
            return true;
        }
        pending_clean_ = 0;
        reverse_bits(coded_.data(), coded_.size());
        doc_.write_coded_page(index, rows_, coded_);
        return true;
    }

  private:
    const FaxScan& scan_;
    PdfDocument& doc_;
    std::vector<std::uint8_t> line_;
    std::vector<std::uint8_t> coded_;
    bool coding_ = false;
    long rows_ = 0;
    std::size_t pending_clean_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The rows of the pages with bad lines, from one walk of the whole file as scan_fax makes it,
// so that they are the rows every other command shows.
void recode_bad_pages(const FaxScan& scan, int source, PdfDocument& doc) {
    std::unique_ptr<std::FILE, FileCloser> stream(stream_from_start(source));
    PageRecoder recoder(scan, doc);
    if (scan_fax(stream.get(), &recoder).pages.size() != scan.pages.size()) {
        file_changed();
    }
}

}  // namespace

double pdf_page_width() {
    return fax_line_pixels * points_per_inch / fax_pixels_per_inch;
}

double pdf_page_height(long rows, int resolution) {
    return static_cast<double>(rows) * points_per_inch /
           fax_lines_per_inch[resolution == resolution_fine ? 1 : 0];
}

std::vector<int> write_pdf(const FaxScan& scan, int source, std::FILE* out,
                           const PdfOptions& options) {
    if (scan.pages.empty()) {
        throw ToolError("internal error: a PDF of no pages");
    }
    PdfDocument doc(scan, source, out, options);
    std::vector<int> recoded;
    for (std::size_t i = 0; i < scan.pages.size(); ++i) {
        if (scan.pages[i].bad.total > 0) {
            recoded.push_back(static_cast<int>(i) + 1);
        }
    }
    if (options.g4) {
        code_pages_as_g4(
            scan, source, true,
            [&doc](std::size_t index, long rows, const std::vector<std::uint8_t>& data) {
                doc.write_coded_page(index, rows, data);
            });
    } else if (!recoded.empty()) {
        recode_bad_pages(scan, source, doc);
    }
    doc.finish();
    return recoded;
}

}  // namespace plyfax
