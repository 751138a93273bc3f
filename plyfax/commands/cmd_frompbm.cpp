// plyfax frompbm: PBM images coded as the pages of a new fax data file, one page per image.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "faxdata/t4.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/fax_output.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/netpbm_hint.h"
#include "plyfax/formats/pbm.h"
#include "plyfax/formats/tiff_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"

namespace plyfax {

namespace {

// Turns PBM images into the pages of one fax data file, in two stages. First each input is read
// once and coded whole in memory, every image centred on a fax line and closed with an RTC, while
// its greatest height is noted. Only when all inputs have coded does the run settle resolution and
// paper and have the kept bytes written in the order of the inputs, so a bad input stops it with
// no output. The command's parse callback merely stores that run for later.
struct FrompbmOptions {
    std::vector<std::string> files;
    std::string output;
    FaxFormatChoice choice;  // the resolution and paper given, if any (Normal by default)
};

// One input's pages coded, and the longest of them.
struct CodedImages {
    std::vector<std::uint8_t> data;
    // In lines, not millimetres: whether it calls for B4 depends on the resolution, which the
    // caller knows.
    long longest = 0;
};

// Codes every image of one PBM stream as a page. `name` and `output` are as the user gave them,
// for the pipeline offered with an image that cannot be a fax page.
CodedImages encode_images(std::FILE* in, const std::string& name, const std::string& output) {
    PbmReader reader(in);
    PbmHeader header;
    std::vector<std::uint8_t> row;
    std::uint8_t code[t4_max_encoded_line];
    CodedImages coded;
    try {
        while (reader.next_image(header)) {
            if (header.width > fax_line_pixels) {
                throw ToolError("image " + std::to_string(reader.image_number()) + " is " +
                                std::to_string(header.width) + " pixels wide; a fax line holds " +
                                std::to_string(fax_line_pixels) + ". netpbm can convert it:\n  " +
                                netpbm_pipeline(reader.format(), header.width, name, output));
            }
            // Centres the image in white. An odd remainder goes to the right so that the three
            // parts always fill the line: 1001 pixels wide gives 363 left, 364 right, and 363 +
            // 1001 + 364 = 1728.
            const int left = (fax_line_pixels - header.width) / 2;
            const int right = fax_line_pixels - header.width - left;
            // Sized anew for each image, since the images of one stream may differ in width.
            row.assign(header.row_bytes() + 1, 0);  // + the byte the encoder borrows
            for (int y = 0; y < header.height; ++y) {
                reader.read_row(row.data());
                const int n = t4_encode_line(code, row.data(), left, right);
                coded.data.insert(coded.data.end(), code, code + n);
            }
            coded.data.insert(coded.data.end(), std::begin(t4_rtc_bytes), std::end(t4_rtc_bytes));
            coded.longest = std::max<long>(coded.longest, header.height);
        }
    } catch (const ToolError& e) {
        // The too-wide error above is thrown inside this try as well. With format '1' or '4'
        // (plain and raw PBM) it passes on as it is, so its pipeline is not added twice.
        const char format = reader.format();
        if (format == '1' || format == '4' || format == 0) {
            throw;
        }
        throw ToolError(std::string(e.what()) + ". netpbm can convert it:\n  " +
                        netpbm_pipeline(format, 0, name, output));
    }
    return coded;
}

int run_frompbm(const FrompbmOptions& o) {
    if (o.output.empty()) {
        return usage_error("frompbm needs an output file: -o OUT.fax", "frompbm");
    }
    // Every input is coded before anything is written: the paper depends on the longest page.
    std::vector<CodedImages> coded;
    // A negative choice means that no resolution flag was given.
    const std::uint8_t resolution = o.choice.resolution < 0
                                        ? resolution_normal
                                        : static_cast<std::uint8_t>(o.choice.resolution);
    bool b4 = false;
    for (const std::string& name : o.files) {
        try {
            Input in(name, InputAccess::once);
            coded.push_back(encode_images(in.stream(), name, o.output));
        } catch (const ToolError& e) {
            complain(input_name(name), e.what());
            return exit_failure;
        }
        // One long page settles it for the whole file, as there is a single header. A page of 1200
        // lines needs B4 at Normal (over 1184) but not at Fine (2368).
        b4 = b4 || needs_b4(coded.back().longest, resolution);
    }
    FaxInfo info = {1, resolution, b4 ? paper_b4 : paper_a4};
    // A paper given by the user wins over the one found from the lengths.
    if (o.choice.paper >= 0) {
        info.paper = static_cast<std::uint8_t>(o.choice.paper);
    }
    std::size_t next = 0;
    return write_fax_file(o.output, info, o.files,
                          [&coded, &next](const std::string&, std::FILE* out) {
                              // Taken by position, not by name, so the calls must come once per
                              // input in the order of o.files; an input listed twice has two
                              // entries.
                              const std::vector<std::uint8_t>& data = coded[next++].data;
                              if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
                                  throw OutputError("write error: " + system_message(errno));
                              }
                          });
}

}  // namespace

void add_frompbm_command(CLI::App& app, CommandContext& context) {
    // Shared because parsing fills the options after this function has returned, and the stored
    // run reads them later still.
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
    const HeaderFlags header = add_header_flags(
        *cmd, "Fine resolution in the header (7.7 lines/mm)", "Normal resolution (3.85 lines/mm)");
    cmd->footer(
        "A fax line is 1728 pixels (204 per inch, 8 per mm); lines are 3.85 per mm (98 per\n"
        "inch) at Normal and 7.7 per mm (196 per inch) at Fine, so an A4 page (297 mm) is\n"
        "about 1143 lines at Normal and 2286 at Fine. Images are not scaled: make them that\n"
        "size (pamscale, pnmcut); for an image too wide, or of another netpbm format, the\n"
        "message shows the netpbm pipeline that converts it. The paper is B4 when a page is\n"
        "longer than A4 by more than 10 mm (more than 1184 lines at Normal, 2368 at Fine), as\n"
        "fromtiff takes it, else A4. When both of a pair are given, the last one counts.");
    cmd->callback([o, cmd, header, &context] {
        // Must wait for the callback: the flags are known only once the command line is parsed.
        header.apply(*cmd, o->choice);
        context.run = [o] { return run_frompbm(*o); };
    });
}

}  // namespace plyfax
