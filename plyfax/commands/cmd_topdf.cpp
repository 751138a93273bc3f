// plyfax topdf: a fax data file as a PDF document, one page per fax page, each page's T.4 data
// an image in it, not decoded and coded again.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/pdf_out.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

int convert_topdf(const std::string& file, const std::string& output, long& page_count) {
    const std::string name = input_name(file);
    return report_failures(name, output_name(output), [&] {
        refuse_outputs_that_are_inputs({output}, {file});
        // The page bytes are read by their offsets as the PDF is written: a pipe is kept in a
        // file.
        Input in(file, InputAccess::rewind);
        const FaxScan scan = index_pages(in.stream());
        require_pages(scan);
        page_count = static_cast<long>(scan.pages.size());
        OutputFile out(output);
        write_pdf(scan, ::fileno(in.stream()), out.stream());
        out.commit();
        return report_damage(name, scan.pages);
    });
}

}  // namespace

void add_topdf_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<BatchOptions>();
    CLI::App* cmd =
        app.add_subcommand("topdf", "a PDF document, one page per fax page, page data unchanged");
    add_batch_options(*cmd, *o);
    add_output_option(*cmd, o->output,
                      "the PDF file to write (required without -d; \"-\" is standard output)");
    cmd->footer(
        "Each page is 1728 pixels across at 204 per inch (8.47 inches, 609.88 pt) and its lines\n"
        "are 1/98 inch (Normal) or 1/196 inch (Fine) tall, so that a Normal page keeps its\n"
        "shape: an A4 page of 1143 Normal lines is 839.76 pt tall. The page's T.4 data goes\n"
        "into the PDF as a CCITTFaxDecode image with only its bit order turned round. A page\n"
        "with bad lines still shows whole, as the PDF reader decodes it.");
    cmd->callback([o, &context] {
        context.run = [o] { return run_conversions(*o, "topdf", ".pdf", true, convert_topdf); };
    });
}

}  // namespace plyfax
