// plyfax frompbm: PBM images coded as the pages of a new fax data file, one page per image.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/io/failure.h"
#include "plyfax/commands/fax_output.h"
#include "plyfax/io/input.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/pbm.h"

namespace plyfax {

namespace {

struct FrompbmOptions {
    std::vector<std::string> files;
    std::string output;
    std::uint8_t resolution = resolution_normal;
    std::uint8_t paper = paper_a4;
};

// Codes every image of one PBM stream as a page. Returns the pages added.
int encode_images(std::FILE* in, std::FILE* out) {
    PbmReader reader(in);
    PbmHeader header;
    std::vector<std::uint8_t> row;
    int pages = 0;
    while (reader.next_image(header)) {
        if (header.width > fax_line_pixels) {
            throw ToolError("image " + std::to_string(reader.image_number()) + " is " +
                            std::to_string(header.width) + " pixels wide; a fax line holds " +
                            std::to_string(fax_line_pixels));
        }
        const int left = (fax_line_pixels - header.width) / 2;
        const int right = fax_line_pixels - header.width - left;
        row.assign(header.row_bytes() + 1, 0);  // + the byte the encoder borrows
        for (int y = 0; y < header.height; ++y) {
            reader.read_row(row.data());
            write_coded_line(out, row.data(), left, right);
        }
        write_page_end(out);
        ++pages;
    }
    return pages;
}

int run_frompbm(const FrompbmOptions& o) {
    if (o.output.empty()) {
        return usage_error("frompbm needs an output file: -o OUT.fax", "frompbm");
    }
    return write_fax_file(o.output, {1, o.resolution, o.paper}, o.files,
                          [](const std::string& name, std::FILE* out) {
                              Input in(name, InputAccess::once);
                              encode_images(in.stream(), out);
                          });
}

}  // namespace

void add_frompbm_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<FrompbmOptions>();
    CLI::App* cmd = app.add_subcommand("frompbm", "PBM images as the pages of a new fax data file");
    cmd->add_option("IN.pbm", o->files,
                    "PBM images, plain or raw, several to a file as netpbm "
                    "writes them (\"-\" reads standard input)")
        ->required()
        ->type_name("");
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is "
                      "standard output)");
    CLI::Option* fine =
        cmd->add_flag("--fine")->description("Fine resolution in the header (7.7 lines/mm)");
    CLI::Option* normal =
        cmd->add_flag("--normal")->description("Normal resolution (3.85 lines/mm)");
    CLI::Option* b4 = cmd->add_flag("--b4")->description("B4 paper in the header");
    CLI::Option* a4 = cmd->add_flag("--a4")->description("A4 paper");
    for (CLI::Option* flag : {fine, normal, b4, a4}) {
        flag->disable_flag_override();
    }
    cmd->footer(
        "A fax line is 1728 pixels (204 per inch, 8 per mm); lines are 3.85 per mm (98 per\n"
        "inch) at Normal and 7.7 per mm (196 per inch) at Fine, so an A4 page (297 mm) is\n"
        "about 1143 lines at Normal and 2286 at Fine. Images are not scaled: make them that\n"
        "size (pamscale, pnmcut). When both of a pair are given, the last one counts.");
    cmd->callback([o, cmd, fine, normal, b4, a4, &context] {
        // The flags in the order given: the last of each pair wins.
        for (CLI::Option* given : cmd->parse_order()) {
            if (given == fine || given == normal) {
                o->resolution = given == fine ? resolution_fine : resolution_normal;
            } else if (given == b4 || given == a4) {
                o->paper = given == b4 ? paper_b4 : paper_a4;
            }
        }
        context.run = [o] { return run_frompbm(*o); };
    });
}

}  // namespace plyfax
