// Choosing the fax header for TIFF pages, the netpbm pipeline offered for a page that cannot be
// faxed as it stands, and the coding of TIFF rows as T.4 pages.
#include "plyfax/formats/tiff_to_fax.h"

#include <tiffio.h>

#include <cstdio>
#include <utility>

#include "plyfax/io/failure.h"
#include "plyfax/commands/fax_output.h"
#include "plyfax/commands/messages.h"

namespace plyfax {

namespace {

constexpr double fine_from_lines_per_inch = 150;

int resolution_of(const TiffPageInfo& page) {
    return page.lines_per_inch >= fine_from_lines_per_inch ? resolution_fine : resolution_normal;
}

std::string describe_resolution(const TiffPageInfo& page) {
    std::string text = resolution_names[resolution_of(page)];
    if (page.lines_per_inch <= 0) {
        return text + " (it gives no resolution)";
    }
    char number[32];
    std::snprintf(number, sizeof number, "%.0f", page.lines_per_inch);
    return text + " (" + number + " lines per inch)";
}

// A file name as a word for the shell: as it stands when that is safe, else in single quotes;
// a name that starts with "-" gets "./" so that the tool does not take it for an option.
std::string shell_word(const std::string& name) {
    const std::string path = name.size() > 1 && name[0] == '-' ? "./" + name : name;
    if (!path.empty() &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_./+-,:=@%") == std::string::npos) {
        return path;
    }
    std::string quoted = "'";
    for (char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// netpbm's tools take any TIFF page: a wider one is scaled to the fax width with its shape
// kept at Fine's rows, a narrower one is centred by frompbm, and grey or colour is cut to
// black and white at half brightness.
std::string netpbm_pipeline(const TiffPageInfo& page, const std::string& input,
                            const std::string& output) {
    const bool bilevel =
        page.bits_per_sample == 1 && page.samples_per_pixel == 1 &&
        (page.photometric == PHOTOMETRIC_MINISWHITE || page.photometric == PHOTOMETRIC_MINISBLACK);
    const bool scale = page.width > static_cast<std::uint32_t>(fax_line_pixels);
    // tifftopnm reads standard input when it is given no file.
    std::string pipeline = "tifftopnm -quiet" + (input == "-" ? "" : " " + shell_word(input));
    if (scale) {
        // Square pixels unless the page says otherwise.
        const double shape = page.row_shape > 0 ? page.row_shape : 1;
        const double y_scale = static_cast<double>(fax_line_pixels) / page.width * shape *
                               fax_lines_per_inch[resolution_fine] / fax_pixels_per_inch;
        char scale_text[96];
        std::snprintf(scale_text, sizeof scale_text, " | pamscale -quiet -width %d -yscale %.4g",
                      fax_line_pixels, y_scale);
        pipeline += scale_text;
    }
    if (scale || !bilevel) {
        pipeline += " | pamthreshold -simple | pamtopnm";
    }
    const bool fine = scale || resolution_of(page) == resolution_fine;
    return pipeline + " | plyfax frompbm -" + (fine ? " --fine" : "") + " -o " +
           shell_word(output.empty() ? "OUT.fax" : output);
}

}  // namespace

bool needs_b4(long lines, int resolution) {
    const double length_mm =
        static_cast<double>(lines) * 25.4 /
        fax_lines_per_inch[resolution == resolution_fine ? resolution_fine : resolution_normal];
    return length_mm > a4_length_mm + a4_margin_mm;
}

FaxFormatPlan::FaxFormatPlan(FaxFormatChoice choice, std::string output)
    : choice_(choice), output_(std::move(output)), resolution_(choice.resolution) {}

void FaxFormatPlan::add_file(TiffReader& reader, const std::string& name) {
    TiffPageInfo page;
    while (reader.next_page(page)) {
        const std::string reason = unreadable_reason(page);
        if (!reason.empty() && page.length == 0) {
            throw ToolError(reason);
        }
        if (!reason.empty()) {
            throw ToolError(reason + ". netpbm can convert the file:\n  " +
                            netpbm_pipeline(page, name, output_));
        }
        const int resolution = resolution_of(page);
        const std::string this_page = "page " + std::to_string(page.number);
        if (resolution_ < 0) {
            resolution_ = resolution;
            first_page_ = this_page + " of " + input_name(name);
            first_lines_per_inch_ = page.lines_per_inch;
        } else if (choice_.resolution < 0 && resolution != resolution_) {
            TiffPageInfo first;
            first.lines_per_inch = first_lines_per_inch_;
            throw ToolError(this_page + " is " + describe_resolution(page) + ", but " +
                            first_page_ + " is " + describe_resolution(first) +
                            "; a fax file has one resolution: give --fine or --normal to code "
                            "all pages at one");
        }
        if (needs_b4(page.length, resolution_)) {
            b4_ = true;
        }
        ++pages_;
    }
}

FaxInfo FaxFormatPlan::result() const {
    FaxInfo info = {1, resolution_normal, paper_a4};
    if (resolution_ >= 0) {
        info.resolution = static_cast<std::uint8_t>(resolution_);
    }
    if (choice_.paper >= 0) {
        info.paper = static_cast<std::uint8_t>(choice_.paper);
    } else if (b4_) {
        info.paper = paper_b4;
    }
    return info;
}

long code_tiff_pages(TiffReader& reader, std::FILE* out) {
    TiffPageInfo page;
    long pages = 0;
    while (reader.next_page(page)) {
        reader.read_rows([out](std::uint8_t* line) { write_coded_line(out, line, 0, 0); });
        write_page_end(out);
        ++pages;
    }
    return pages;
}

}  // namespace plyfax
