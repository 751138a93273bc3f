// plyfax fromtiff: the pages of TIFF files, decoded by libtiff and coded again by our own T.4
// encoder, as the pages of a new fax data file.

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
#include "plyfax/formats/tiff_in.h"
#include "plyfax/formats/tiff_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"

namespace plyfax {

namespace {

struct FromtiffOptions {
    std::vector<std::string> files;
    std::string output;
    FaxFormatChoice choice;
};

// The inputs, opened once for each of the two passes. A regular file is opened again by its
// name; standard input, a pipe or a FIFO is kept in a temporary file for the whole run, since
// it can be read only once.
class TiffInputs {
  public:
    std::unique_ptr<TiffReader> open(const std::string& name, TiffReader::WarningSink warn) {
        auto kept = kept_.find(name);
        if (kept != kept_.end()) {
            return std::make_unique<TiffReader>(kept->second->fd(), input_name(name),
                                                std::move(warn));
        }
        auto in = std::make_unique<Input>(name, InputAccess::rewind, InputKind::tiff);
        auto reader =
            std::make_unique<TiffReader>(in->fd(), input_name(name), std::move(warn));
        if (name == "-" || !in->named_regular()) {
            kept_.emplace(name, std::move(in));
        }
        return reader;
    }

  private:
    std::map<std::string, std::unique_ptr<Input>> kept_;
};

int run_fromtiff(const FromtiffOptions& o) {
    if (o.output.empty()) {
        return usage_error("fromtiff needs an output file: -o OUT.fax", "fromtiff");
    }
    try {
        refuse_outputs_that_are_inputs({o.output}, o.files);
    } catch (const ToolError& e) {
        return report_failure(e, "", "");
    }
    TiffInputs inputs;
    // First pass: the tags of every page, so that a file that cannot be converted is refused
    // before anything is written, and the header is known.
    FaxFormatPlan plan(o.choice, o.output, [](const std::string& name, const std::string& text) {
        warn(input_name(name), "warning: " + text);
    });
    for (const std::string& name : o.files) {
        try {
            // The second pass reads the same tags again and tells their warnings.
            auto reader = inputs.open(name, [](const std::string&) {});
            plan.add_file(*reader, name);
        } catch (const ToolError& e) {
            return report_failure(e, input_name(name), output_name(o.output));
        }
    }
    return write_fax_file(o.output, plan.result(), o.files,
                          [&inputs](const std::string& name, std::FILE* out) {
                              auto reader = inputs.open(name, [&name](const std::string& text) {
                                  warn(input_name(name), "warning: " + text);
                              });
                              code_tiff_pages(*reader, out, input_name(name), tiff_coder_count());
                          });
}

}  // namespace

void add_fromtiff_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<FromtiffOptions>();
    CLI::App* cmd = app.add_subcommand(
        "fromtiff", "the pages of TIFF files, coded again, as a new fax data file");
    cmd->add_option("IN.tif", o->files,
                    "black-and-white TIFF files, every page of each in order (\"-\" reads "
                    "standard input)")
        ->required()
        ->type_name("");
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is standard output)");
    const HeaderFlags header = add_header_flags(
        *cmd, "Fine resolution in the header, whatever the pages say", "Normal resolution");
    cmd->footer(
        "Any compression libtiff decodes (Group 3 1-D or 2-D, Group 4, none, PackBits, LZW),\n"
        "either fill order, min-is-white or min-is-black, strips or tiles. Pages must be 1728\n"
        "pixels wide with one bit a pixel; for any other page the message shows the netpbm\n"
        "pipeline that converts the file.\n"
        "The resolution comes from YResolution: 150 lines per inch or more is Fine, fewer\n"
        "Normal, and all pages must agree. A page with no resolution, or one no fax page has\n"
        "(1728 pixels at 72 dpi would be 24 inches wide), is read from its pixels' shape:\n"
        "square is Fine, with a warning. The paper is B4 when a page is longer than A4\n"
        "(297 mm) by more than 10 mm at that resolution (more than 1184 lines at Normal, 2368\n"
        "at Fine), else A4. The options override both; when both of a pair are given, the\n"
        "last one counts. A page whose data ends early, or that libtiff cannot decode to its\n"
        "end, ends after its last row that decoded, with a warning. A file made by totiff\n"
        "gives back the same fax data file when its paper size agrees with its pages' length.");
    cmd->callback([o, cmd, header, &context] {
        header.apply(*cmd, o->choice);
        context.run = [o] { return run_fromtiff(*o); };
    });
}

}  // namespace plyfax
