// plyfax fromg3: raw Group 3 fax data (T.4 with no header, as fax receivers write it) as the
// pages of a new fax data file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/commands/commands.h"
#include "plyfax/commands/fax_output.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/g3_to_fax.h"
#include "plyfax/formats/tiff_to_fax.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/input.h"
#include "plyfax/io/threads.h"

namespace plyfax {

namespace {

struct Fromg3Options {
    std::vector<std::string> files;
    std::string output;
    std::vector<G3BitOrder> orders = {G3BitOrder::lsb_first, G3BitOrder::msb_first};
    FaxFormatChoice choice;
};

std::vector<std::uint8_t> read_whole(const std::string& name) {
    Input in(name, InputAccess::once);
    std::vector<std::uint8_t> bytes;
    std::size_t n = 0;
    do {
        bytes.resize(n + (std::size_t{1} << 20));
        n += std::fread(bytes.data() + n, 1, bytes.size() - n, in.stream());
    } while (n == bytes.size());
    if (std::ferror(in.stream())) {
        throw ToolError("read error: " + system_message(errno));
    }
    bytes.resize(n);
    return bytes;
}

// Tells what became of the pages of one input that did not come in clean (a warning, which
// --quiet drops); returns exit_damage when there were any.
int report_pages(const std::string& name, const G3Conversion& g3) {
    int status = exit_ok;
    for (std::size_t i = 0; i < g3.pages.size(); ++i) {
        const G3PageReport& page = g3.pages[i];
        const std::string which = "page " + std::to_string(i + 1);
        if (page.bad_total != 0) {
            BadLineCount bad;
            const BadLine kinds[3] = {BadLine::code_error, BadLine::too_long,
                                      BadLine::wrong_length};
            for (int k = 0; k < 3; ++k) {
                bad.by_kind[static_cast<std::size_t>(kinds[k])] = page.bad[k];
            }
            bad.total = page.bad_total;
            bad.first_offset = page.first_bad_byte;
            warn(name, which + ": " + describe_bad(bad) + "; each kept as far as it decoded" +
                           (page.recoded ? ", the page coded again from its rows" : ""));
            status = exit_damage;
        }
        if (page.left_out) {
            warn(name, which + " is left out: the data ends inside its first line");
            status = exit_damage;
        } else if (page.rtc_added) {
            warn(name, which + " is unfinished: the data ends without an RTC; ended after " +
                           plural(page.lines, "complete line", "complete lines") +
                           (page.cut_line_left_out ? ", the cut-off line after them left out" : ""));
            // Raw data often ends its last page without an RTC: no damage unless a line was cut.
            if (page.cut_line_left_out) {
                status = exit_damage;
            }
        }
    }
    return status;
}

struct Converted {
    G3Conversion g3;
    std::string error;  // why the input could not be taken
};

// Threads that pay for converting several inputs, the calling one among them: each file is
// work of its own (raw files often hold one page each). At most six, as fromtiff's coders, so
// that a long list of files does not take every core of a machine that others share.
constexpr int fromg3_threads_most = 6;

// Reads and converts every input, several at once on threads of their own when there are
// several, else on this thread.
std::vector<Converted> convert_inputs(const std::vector<std::string>& files,
                                      const std::vector<G3BitOrder>& orders) {
    std::vector<Converted> converted(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    auto work = [&] {
        for (std::size_t i; !stopping.load() && (i = next++) < files.size();) {
            try {
                converted[i].g3 = convert_g3(read_whole(files[i]), orders);
            } catch (const ToolError& e) {
                converted[i].error = e.what();
            }
        }
    };
    const std::size_t wanted =
        std::min<std::size_t>(files.size(), std::min(core_count(), fromg3_threads_most));
    // The calling thread works too, and takes what the workers leave, all of it when none
    // started; any other exception, on a worker or here, ends the others' work early and
    // reaches the caller.
    WorkerThreads workers(
        static_cast<int>(wanted) - 1, [&](int) { work(); }, [&] { stopping.store(true); });
    try {
        work();
    } catch (...) {
        stopping.store(true);
        throw;
    }
    workers.join();
    return converted;
}

int run_fromg3(const Fromg3Options& o) {
    if (o.output.empty()) {
        return usage_error("fromg3 needs an output file: -o OUT.fax", "fromg3");
    }
    // Refused before any input is read, though write_fax_file would refuse it too.
    try {
        refuse_outputs_that_are_inputs({o.output}, o.files);
    } catch (const ToolError& e) {
        return report_failure(e, "", output_name(o.output));
    }
    // Every input is converted before anything is written: the header's paper depends on the
    // length of every page, and an input that is not fax data stops the run with no output.
    const int resolution = o.choice.resolution < 0 ? resolution_fine : o.choice.resolution;
    const std::vector<Converted> converted = convert_inputs(o.files, o.orders);
    bool b4 = false;
    for (std::size_t i = 0; i < converted.size(); ++i) {
        const std::string name = input_name(o.files[i]);
        if (!converted[i].error.empty()) {
            complain(name, converted[i].error);
            return exit_failure;
        }
    }
    int damage = exit_ok;
    for (std::size_t i = 0; i < converted.size(); ++i) {
        damage = worst(damage, report_pages(input_name(o.files[i]), converted[i].g3));
        for (const G3PageReport& page : converted[i].g3.pages) {
            b4 = b4 || (!page.left_out && needs_b4(page.lines, resolution));
        }
    }
    FaxInfo info = {1, static_cast<std::uint8_t>(resolution), b4 ? paper_b4 : paper_a4};
    if (o.choice.paper >= 0) {
        info.paper = static_cast<std::uint8_t>(o.choice.paper);
    }
    std::size_t next = 0;
    const int written =
        write_fax_file(o.output, info, o.files,
                       [&converted, &next](const std::string&, std::FILE* out) {
                           const std::vector<std::uint8_t>& data = converted[next++].g3.data;
                           if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
                               throw OutputError("write error: " + system_message(errno));
                           }
                       });
    return written == exit_ok ? damage : written;
}

}  // namespace

void add_fromg3_command(CLI::App& app, CommandContext& context) {
    auto o = std::make_shared<Fromg3Options>();
    CLI::App* cmd = app.add_subcommand(
        "fromg3", "raw Group 3 fax data (T.4, no header) as a new fax data file");
    cmd->add_option("IN.g3", o->files,
                    "raw fax data files, every page of each in order (\"-\" reads standard "
                    "input)")
        ->required()
        ->type_name("");
    add_output_option(*cmd, o->output,
                      "the fax data file to write (required; \"-\" is standard output)");
    CLI::Option* lsb =
        cmd->add_flag("--lsb-first")->description("the first bit of each byte is bit 0");
    CLI::Option* msb =
        cmd->add_flag("--msb-first")->description("the first bit of each byte is bit 7");
    for (CLI::Option* flag : {lsb, msb}) {
        flag->disable_flag_override();
    }
    const HeaderFlags header =
        add_header_flags(*cmd, "Fine resolution in the header (the default)", "Normal resolution");
    cmd->footer(
        "The data is T.4 coded, 1-D (Modified Huffman) or 2-D (Modified READ), pages ending\n"
        "at an RTC; the last page may lack one. The bit order and the coding are found from\n"
        "the data unless an order is given. 1-D pages keep their data as it is (in our bit\n"
        "order); 2-D pages are decoded and coded again as 1-D. Lines that do not decode are\n"
        "kept and told; a page the data cuts off ends after its last complete line. Raw data\n"
        "carries no resolution: it is taken to be Fine unless --normal is given. The paper is\n"
        "B4 when a page is longer than A4 (297 mm) by more than 10 mm, else A4. When both of a\n"
        "pair are given, the last one counts.");
    cmd->callback([o, cmd, lsb, msb, header, &context] {
        // The flags in the order given: the last of each pair wins.
        for (CLI::Option* given : cmd->parse_order()) {
            if (given == lsb || given == msb) {
                o->orders = {given == lsb ? G3BitOrder::lsb_first : G3BitOrder::msb_first};
            }
        }
        header.apply(*cmd, o->choice);
        context.run = [o] { return run_fromg3(*o); };
    });
}

}  // namespace plyfax
