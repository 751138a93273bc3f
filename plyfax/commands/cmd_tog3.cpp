// plyfax tog3: the page data of a fax data file as raw Group 3 data, with no header, for the
// programs of the fax world that read it.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/batch.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "faxdata/raw_g3.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/output_file.h"
#include "plyfax/pages/page_workers.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

namespace {

struct Tog3Options {
    BatchOptions batch;
    bool msb_first = false;
};

// Copies the page data, from the end of the header to the end of the file, turning each byte's
// bits round for MSB-first.
void copy_page_data(std::FILE* in, std::FILE* out, bool msb_first) {
    if (std::fseek(in, fax_header_size, SEEK_SET) != 0) {
        throw ToolError("cannot seek: " + system_message(errno));
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            break;
        }
        if (msb_first) {
            reverse_bits(buffer.data(), n);
        }
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            throw OutputError("write error: " + system_message(errno));
        }
    }
    if (std::ferror(in)) {
        throw ToolError("read error: " + system_message(errno));
    }
}

int convert_tog3(const std::string& file, const std::string& output, bool msb_first,
                 long& page_count) {
    const std::string name = input_name(file);
    return report_failures(name, output_name(output), [&] {
        refuse_outputs_that_are_inputs({output}, {file});
        // Read twice, to check it is fax data before anything is written: a pipe is kept in a
        // file.
        Input in(file, InputAccess::rewind, InputKind::fax);
        const FaxScan scan = index_pages(in);
        require_pages(scan);
        page_count = static_cast<long>(scan.pages.size());
        OutputFile out(output);
        copy_page_data(in.stream(), out.stream(), msb_first);
        out.commit();
        return report_damage(name, scan.pages);
    });
}

}  // namespace

void add_tog3_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<Tog3Options>();
    CLI::App* cmd =
        app.add_subcommand("tog3", "the page data as raw Group 3 fax data (T.4, no header)");
    add_batch_options(*cmd, o->batch);
    add_output_option(*cmd, o->batch.output,
                      "the raw fax data file to write (\"-\", the default without -d, is "
                      "standard output)");
    cmd->add_flag("--msb-first", o->msb_first,
                  "the first bit of each byte in bit 7 (g3topbm's default), not bit 0");
    cmd->footer(
        "The page data goes out as it is: 1-D (Modified Huffman) lines, each page ended by\n"
        "its RTC, LSB first (the order of the line, which g3topbm reads with -reversebits)\n"
        "unless --msb-first is given. Raw data has no header, so the resolution and paper\n"
        "are not kept: 'plyfax fromg3' gives the same file back when it is told them (it\n"
        "takes Fine unless --normal is given).");
    cmd->callback([o, &context] {
        context.run = [o] {
            return run_conversions(o->batch, "tog3", ".g3", false,
                                   [o](const std::string& in, const std::string& out, long& pages) {
                                       return convert_tog3(in, out, o->msb_first, pages);
                                   });
        };
    });
}

}  // namespace plyfax
