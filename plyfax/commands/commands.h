// The commands of plyfax as the command line sees them. Each command lives in a file of its own
// (cmd_NAME.cpp) with one entry point, add_NAME_command, listed once in the table in cli.cpp.
//
// add_NAME_command(app, context) adds the subcommand NAME to `app` with its description, its
// options and their help, bound to state the command owns; when the parse chooses it, its
// callback sets context.run to the work, which returns the exit status. So a new command is its
// own file, a line here and a line in the table.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace plyfax {

struct FaxFormatChoice;

struct CommandContext {
    std::function<int()> run;  // set by the chosen command once the parse is done
    bool quiet = false;        // -q: no damage warnings, no progress line
};

// Adds -o/--output, a file name that may not be empty, to a command.
CLI::Option* add_output_option(CLI::App& cmd, std::string& output, const std::string& help);

// The header flags of a command that makes a fax data file: --fine and --normal (with the help
// each command gives them), --b4 and --a4. apply() sets the choice from them in the order given,
// so the last of each pair wins; call it from the command's callback.
struct HeaderFlags {
    CLI::Option* fine;
    CLI::Option* normal;
    CLI::Option* b4;
    CLI::Option* a4;
    void apply(CLI::App& cmd, FaxFormatChoice& choice) const;
};
HeaderFlags add_header_flags(CLI::App& cmd, const std::string& fine_help,
                             const std::string& normal_help);

// The FILE operand of a command that reads one fax data file ("-", the default, is standard
// input). A command that turns one input into one output takes add_batch_options (batch.h)
// instead, and with it FILE... -d DIR.
CLI::Option* add_input_option(CLI::App& cmd, std::string& file);

using AddCommand = void (*)(CLI::App& app, CommandContext& context);

// A command line of the plainest form, read without building CLI11's parser, which costs a
// short command more than its work. argv[1] is the command; after it may come its FILE
// operand once, -q or --quiet once, and each of `options` once, as its name and then a value
// of its own that is not empty, looks like no option ("-" alone may be given) and names no
// command. False for anything else (another option, NAME=VALUE, a repeat, "--", help): CLI11
// then reads the line as it always does. What a plain line means is what CLI11 makes of it.
struct PlainOption {
    const char* short_name;  // "-o", or null
    const char* long_name;   // "--output"
    const char* alias;       // another long name, or null
    std::string* value;
};
bool read_plain_command_line(int argc, char** argv, std::string& file,
                             std::initializer_list<PlainOption> options, bool& quiet);

// A command's reader of plain command lines: sets context.run (and quiet) and returns true
// when the line is plain (read_plain_command_line).
using PlainCommand = bool (*)(int argc, char** argv, CommandContext& context);
bool plain_pick_command(int argc, char** argv, CommandContext& context);

void add_info_command(CLI::App& app, CommandContext& context);
void add_topbm_command(CLI::App& app, CommandContext& context);
void add_frompbm_command(CLI::App& app, CommandContext& context);
void add_totiff_command(CLI::App& app, CommandContext& context);
void add_topdf_command(CLI::App& app, CommandContext& context);
void add_fromtiff_command(CLI::App& app, CommandContext& context);
void add_frompdf_command(CLI::App& app, CommandContext& context);
void add_pick_command(CLI::App& app, CommandContext& context);
void add_split_command(CLI::App& app, CommandContext& context);
void add_repair_command(CLI::App& app, CommandContext& context);
void add_join_command(CLI::App& app, CommandContext& context);
void add_fromg3_command(CLI::App& app, CommandContext& context);
void add_tog3_command(CLI::App& app, CommandContext& context);

}  // namespace plyfax
