// The commands that turn one input into one output, run once (FILE, -o OUT) or over a batch
// (FILE... -d DIR): one output each in DIR, named after its input with the output's suffix
// ("in/a.fax" -> "DIR/a.pdf").
//
// A batch is checked whole before anything is written: two inputs whose outputs would have one
// name, an output that is one of the inputs, and (without --force) outputs that exist already
// are refused. Then each input is converted on its own, its output atomic as any output is; a
// failed input is told and the others go on, and the status is the worst of theirs.
//
// So a command takes batches with add_batch_options and run_conversions in place of its FILE
// operand and its single run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace plyfax {

struct BatchOptions {
    std::vector<std::string> files;  // empty: standard input
    std::string output;              // -o OUT, for one input
    std::string dir;                 // -d DIR, for one or more
    bool force = false;              // replace outputs of a batch that exist
};

// Adds FILE..., -d/--output-dir and --force to `cmd`; the caller adds -o itself, bound to
// o.output, with its own help.
void add_batch_options(CLI::App& cmd, BatchOptions& o);

// Converts one input (a name, "-" for standard input) to one output; sets `pages` to the
// input's page count when it is known, and returns the status.
using ConvertOne =
    std::function<int(const std::string& input, const std::string& output, long& pages)>;

// Runs `convert` on the one input and o.output, or on each input of a batch with its output
// in o.dir (`suffix` such as ".pdf"); `output_required`: a single run needs -o. Returns the
// worst status.
int run_conversions(const BatchOptions& o, const std::string& command, const std::string& suffix,
                    bool output_required, const ConvertOne& convert);

// The output a batch makes of `input` in `dir`: the input's last component without its
// extension, then `suffix` ("in/a.fax", ".pdf" -> "DIR/a.pdf"; ".fax" stays ".fax.pdf").
std::string batch_output_name(const std::string& dir, const std::string& input,
                              const std::string& suffix);

}  // namespace plyfax
