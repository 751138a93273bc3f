// plyfax frompdf: the fax pages of PDF documents (one CCITT fax image a page), decoded by
// libtiff and coded again by our own T.4 encoder, as the pages of a new fax data file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/fax_output.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/pdf_in.h"
#include "plyfax/formats/tiff_in.h"
#include "plyfax/formats/tiff_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"

namespace plyfax {

namespace {

struct FrompdfOptions {
    std::vector<std::string> files;
    std::string output;
    FaxFormatChoice choice;
};

// Each input's pages as a TIFF file in memory, made once and read in both passes.
class PdfInputs {
  public:
    explicit PdfInputs(std::string output) : output_(std::move(output)) {}
    std::unique_ptr<TiffReader> open(const std::string& name, TiffReader::WarningSink warn) {
        auto made = made_.find(name);
        if (made == made_.end()) {
            auto tiff = std::make_unique<MemoryFile>();
            Input in(name, InputAccess::rewind);
            pdf_pages_to_tiff(in.stream(), name, output_, *tiff);
            made = made_.emplace(name, std::move(tiff)).first;
        }
        return std::make_unique<TiffReader>(made->second->fd(), input_name(name), std::move(warn));
    }

  private:
    std::string output_;
    std::map<std::string, std::unique_ptr<MemoryFile>> made_;
};

int run_frompdf(const FrompdfOptions& o) {
    if (o.output.empty()) {
        return usage_error("frompdf needs an output file: -o OUT.fax", "frompdf");
    }
    // Refused before any input is read, though write_fax_file would refuse it too.
    try {
        refuse_outputs_that_are_inputs({o.output}, o.files);
    } catch (const ToolError& e) {
        return report_failure(e, "", output_name(o.output));
    }
    PdfInputs inputs(o.output);
    // First pass: every page of every file, so that a file that cannot be converted is refused
    // before anything is written, and the header is known.
    FaxFormatPlan plan(o.choice, o.output);
    for (const std::string& name : o.files) {
        try {
            auto reader = inputs.open(name, [](const std::string&) {});
            plan.add_file(*reader, name);
        } catch (const ToolError& e) {
            complain(input_name(name), e.what());
            return exit_failure;
        }
    }
    return write_fax_file(o.output, plan.result(), o.files,
                          [&inputs](const std::string& name, std::FILE* out) {
                              auto reader = inputs.open(name, [&name](const std::string& text) {
                                  warn(input_name(name), "warning: " + text);
                              });
                              // An image of memory: no further readers can open it by name.
                              code_tiff_pages(*reader, out, input_name(name), 0);
                          });
}

}  // namespace

void add_frompdf_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<FrompdfOptions>();
    CLI::App* cmd = app.add_subcommand(
        "frompdf", "the fax pages of PDF documents, coded again, as a new fax data file");
    cmd->add_option("IN.pdf", o->files,
                    "PDF documents of fax pages, every page of each in order (\"-\" reads "
                    "standard input)")
        ->required()
        ->type_name("");
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is standard output)");
    const HeaderFlags header = add_header_flags(
        *cmd, "Fine resolution in the header, whatever the pages say", "Normal resolution");
    cmd->footer(
        "Every page must be one CCITT fax image (CCITTFaxDecode: Group 4, or Group 3 1-D or\n"
        "2-D with EOLs, or byte-aligned 1-D rows; either BlackIs1), 1728 pixels wide, as fax\n"
        "services and scanners write them (plyfax topdf, tiff2pdf and img2pdf of fax TIFFs do).\n"
        "libtiff decodes each image and our encoder codes its rows again. The resolution is the\n"
        "image's rows against the page's height: 150 lines per inch or more is Fine; the paper\n"
        "and the options follow fromtiff's rules. A page of any other kind (text, a JBIG2, JPEG\n"
        "or Flate image, several images) is refused, naming the page, with the pdftoppm command\n"
        "that makes a fax page of it; nothing is written.");
    cmd->callback([o, cmd, header, &context] {
        header.apply(*cmd, o->choice);
        context.run = [o] { return run_frompdf(*o); };
    });
}

}  // namespace plyfax
