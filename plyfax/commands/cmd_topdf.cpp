// plyfax topdf: a fax data file as a PDF document, one page per fax page, each page's T.4 data
// an image in it, not decoded and coded again unless it has bad lines or Group 4 is asked for.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/pdf_out.h"
#include "plyfax/formats/provenance.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

// The creation time is taken once per run, then each input goes through convert_topdf. There a
// first walk checks the file and indexes its pages, and write_pdf uses that index with the same
// open descriptor to fetch the page data. Damage and recoded pages are reported only after the
// output is committed. The options are filled while the command line is parsed and are only read
// after that.
struct TopdfOptions {
    BatchOptions batch;
    bool g4 = false;
    PdfPaper paper = PdfPaper::fax;
};

std::string page_numbers(const std::vector<int>& pages) {
    std::string text;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The test for the first page comes first, so a single page gets no "and": {2} gives "2",
        // {2, 5} gives "2 and 5", and {2, 5, 9} gives "2, 5 and 9".
        text += (i == 0 ? "" : i + 1 == pages.size() ? " and " : ", ") + std::to_string(pages[i]);
    }
    return text;
}

int convert_topdf(const TopdfOptions& o, std::time_t created, const std::string& file,
                  const std::string& output, long& page_count) {
    const std::string name = input_name(file);
    return report_failures(name, output_name(output), [&] {
        refuse_outputs_that_are_inputs({output}, {file});
        // The page bytes are read by their offsets as the PDF is written: a pipe is kept in a
        // file.
        Input in(file, InputAccess::rewind, InputKind::fax);
        const FaxScan scan = index_pages(in);
        // Checked before the output is opened, so an input refused here never gets that far.
        require_pages(scan);
        page_count = static_cast<long>(scan.pages.size());
        PdfOptions options;
        options.g4 = o.g4;
        options.paper = o.paper;
        options.producer = producer_name();
        options.created = created;
        OutputFile out(output);
        // The scan's offsets hold only for this input, so the descriptor has to be the one that
        // was indexed. What comes back is the numbers of the pages that were coded again.
        const std::vector<int> recoded = write_pdf(scan, in.fd(), out.stream(), options);
        out.commit();
        const int status = report_damage(name, scan.pages);
        // With --g4 every page is coded again by request, so there is nothing to warn of. The
        // warning leaves the exit status as report_damage set it.
        if (!recoded.empty() && !o.g4) {
            warn(name, std::string(recoded.size() == 1 ? "page " : "pages ") +
                           page_numbers(recoded) +
                           ": coded again from the rows as decoded, since PDF readers differ in "
                           "what they draw of a bad line");
        }
        return status;
    });
}

int run_topdf(const TopdfOptions& o) {
    std::time_t created = 0;
    try {
        // Read here and not per file, so that all documents of a batch carry the same time. A
        // failure happens outside report_failures and belongs to no input, so it is caught here
        // and ends the run before a file is opened.
        created = output_time();
    } catch (const ToolError& e) {
        complain("SOURCE_DATE_EPOCH", e.what());
        return exit_failure;
    }
    return run_conversions(o.batch, "topdf", ".pdf", true,
                           [&o, created](const std::string& in, const std::string& out,
                                         long& pages) {
                               return convert_topdf(o, created, in, out, pages);
                           });
}

}  // namespace

void add_topdf_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<TopdfOptions>();
    CLI::App* cmd =
        app.add_subcommand("topdf", "a PDF document, one page per fax page, page data unchanged");
    add_batch_options(*cmd, o->batch);
    add_output_option(*cmd, o->batch.output,
                      "the PDF file to write (required without -d; \"-\" is standard output)");
    cmd->add_flag("--g4", o->g4,
                  "code every page again as Group 4 (T.6), about half the size");
    // Writes straight into the shared options; when --paper is not given, paper stays
    // PdfPaper::fax.
    cmd->add_option_function<std::string>(
           "--paper",
           [o](const std::string& name) {
               static const std::map<std::string, PdfPaper> papers = {
                   {"a4", PdfPaper::a4}, {"letter", PdfPaper::letter}, {"b4", PdfPaper::b4}};
               // at() throws for a name not in the map, but the check below runs first and lets
               // only these three through. A new paper has to be added to the map, the check and
               // the type name alike.
               o->paper = papers.at(name);
           },
           "make each page this paper, the fax scaled to fit and centred, for printing")
        ->type_name("a4|letter|b4")
        ->check(CLI::Validator(
            [](std::string& value) {
                // An empty string tells CLI11 that the value is accepted; other text is the error
                // shown. The match is exact, so "A4" is refused.
                return value == "a4" || value == "letter" || value == "b4"
                           ? std::string()
                           : "the paper is a4, letter or b4, not '" + value + "'";
            },
            ""));
    // The sizes are fixed text, worked out at 72 pt to the inch: 1728 / 204 x 72 = 609.88 and 1143
    // / 98 x 72 = 839.76. They do not follow a change in the code that lays out the page.
    cmd->footer(
        "Each page is 1728 pixels across at 204 per inch (8.47 inches, 609.88 pt) and its lines\n"
        "are 1/98 inch (Normal) or 1/196 inch (Fine) tall, so that a Normal page keeps its\n"
        "shape: an A4 page of 1143 Normal lines is 839.76 pt tall. The page's T.4 data goes\n"
        "into the PDF as a CCITTFaxDecode image with only its bit order turned round. A page\n"
        "with bad lines is coded again from its rows as decoded (as topbm shows them), since\n"
        "PDF readers differ in what they draw of a bad line; this is told on standard error.\n"
        "--g4 codes every page again as Group 4. --paper makes every page A4, Letter or B4\n"
        "(ISO, 250 x 353 mm), the fax scaled to fit and centred.\n"
        "The document's Producer is plyfax and its version, its CreationDate the time of the\n"
        "run, or SOURCE_DATE_EPOCH when that is set, so that two runs give the same bytes.");
    cmd->callback([o, &context] { context.run = [o] { return run_topdf(*o); }; });
}

}  // namespace plyfax
