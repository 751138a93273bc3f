// plyfax's command line: the table of commands, the help and version texts, and the parse
// (CLI11) that hands the chosen command its options.
#include "plyfax/commands/cli.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plyfax/commands/commands.h"
#include "plyfax/commands/messages.h"
#include "plyfax/formats/tiff_to_fax.h"

#ifndef PLYFAX_VERSION
#define PLYFAX_VERSION "0"
#endif

namespace plyfax {

namespace {

constexpr const char* version_text = "plyfax " PLYFAX_VERSION;

// Every command, in the order the help lists them, by the name it adds itself under.
struct CommandEntry {
    const char* name;
    AddCommand add;
};
constexpr CommandEntry command_table[] = {
    {"info", add_info_command},       {"topbm", add_topbm_command},
    {"frompbm", add_frompbm_command}, {"totiff", add_totiff_command},
    {"topdf", add_topdf_command},     {"fromtiff", add_fromtiff_command},
    {"pick", add_pick_command},       {"split", add_split_command},
    {"repair", add_repair_command},   {"join", add_join_command},
    {"frompdf", add_frompdf_command}, {"fromg3", add_fromg3_command},
    {"tog3", add_tog3_command},
};

// The commands whose plain command lines are read without CLI11 (read_plain_command_line).
struct PlainEntry {
    const char* name;
    PlainCommand read;
};
constexpr PlainEntry plain_commands[] = {
    {"pick", plain_pick_command},
};

// CLI11's help, the usage line first, as the other tools of the system write it.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter() { column_width(22); }
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + make_description(app) + make_positionals(app) +
               make_groups(app, mode) + make_subcommands(app, mode) + "\n" + make_footer(app);
    }
    std::string make_usage(const CLI::App* app, std::string) const override {
        if (app->get_parent() == nullptr) {
            return "Usage: plyfax COMMAND ARGUMENTS...\n";
        }
        return CLI::Formatter::make_usage(app, "plyfax " + app->get_name());
    }
};

// The program's options and help, and the commands: every one, or only `only` when it is not
// null. Only the command chosen runs, and building the others' options costs more than the
// parse, so a run of one command builds that one alone.
void build(CLI::App& app, CommandContext& context, const CommandEntry* only) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "show this help (or the command's) and exit");
    app.set_version_flag("-V,--version", version_text, "show the version and exit");
    app.require_subcommand(1);
    app.footer(
        "Run 'plyfax COMMAND --help' or 'plyfax help COMMAND' for a command's arguments and\n"
        "options.\n"
        "\"-\" names standard input or output. Outputs are written under a temporary name and\n"
        "renamed when complete; an output that is one of the inputs is refused. An output\n"
        "named with -o is replaced (but by join only with --force); outputs whose names\n"
        "plyfax makes (-d DIR, split) are not, unless --force is given.\n"
        "Exit status: 0 done and every input clean, 1 done but an input has damage (or, for\n"
        "info, is not fax data), 2 trouble (usage, an unreadable input, a failed write).");
    if (only != nullptr) {
        only->add(app, context);
    } else {
        for (const CommandEntry& command : command_table) {
            command.add(app, context);
        }
    }
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        sub->group("Commands");
        sub->add_flag("-q,--quiet", context.quiet,
                      "no damage warnings and no progress line; errors still show")
            ->disable_flag_override();
    }
}

const CommandEntry* find_command(const char* name) {
    for (const CommandEntry& command : command_table) {
        if (std::strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

bool is_command(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == name) {
            return true;
        }
    }
    return false;
}

int print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return finish_stdout();
}

}  // namespace

bool read_plain_command_line(int argc, char** argv, std::string& file,
                             std::initializer_list<PlainOption> options, bool& quiet) {
    // A value CLI11 would take as such: not an option, no "--" or "++", no command's name.
    auto plain_value = [](const char* value) {
        if (value[0] == '\0' || (value[0] == '-' && value[1] != '\0') ||
            std::strcmp(value, "++") == 0) {
            return false;
        }
        return find_command(value) == nullptr && std::strcmp(value, "help") != 0;
    };
    bool file_given = false;
    bool quiet_given = false;
    std::vector<bool> given(options.size(), false);
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
            if (quiet_given) {
                return false;
            }
            quiet_given = true;
            continue;
        }
        const PlainOption* named = nullptr;
        for (const PlainOption& option : options) {
            if ((option.short_name != nullptr && std::strcmp(arg, option.short_name) == 0) ||
                std::strcmp(arg, option.long_name) == 0 ||
                (option.alias != nullptr && std::strcmp(arg, option.alias) == 0)) {
                named = &option;
            }
        }
        if (named != nullptr) {
            const auto n = static_cast<std::size_t>(named - options.begin());
            if (given[n] || i + 1 >= argc || !plain_value(argv[i + 1])) {
                return false;
            }
            given[n] = true;
            *named->value = argv[++i];
            continue;
        }
        if (file_given || !plain_value(arg)) {
            return false;
        }
        file_given = true;
        file = arg;
    }
    quiet = quiet_given;
    return true;
}

CLI::Option* add_output_option(CLI::App& cmd, std::string& output, const std::string& help) {
    return cmd.add_option("-o,--output", output, help)
        ->type_name("OUT")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value.empty() ? std::string("needs a file name") : std::string();
            },
            ""));
}

HeaderFlags add_header_flags(CLI::App& cmd, const std::string& fine_help,
                             const std::string& normal_help) {
    HeaderFlags flags{
        cmd.add_flag("--fine")->description(fine_help),
        cmd.add_flag("--normal")->description(normal_help),
        cmd.add_flag("--b4")->description("B4 paper in the header, whatever the pages' length"),
        cmd.add_flag("--a4")->description("A4 paper"),
    };
    for (CLI::Option* flag : {flags.fine, flags.normal, flags.b4, flags.a4}) {
        flag->disable_flag_override();
    }
    return flags;
}

void HeaderFlags::apply(CLI::App& cmd, FaxFormatChoice& choice) const {
    for (CLI::Option* given : cmd.parse_order()) {
        if (given == fine || given == normal) {
            choice.resolution = given == fine ? resolution_fine : resolution_normal;
        } else if (given == b4 || given == a4) {
            choice.paper = given == b4 ? paper_b4 : paper_a4;
        }
    }
}

CLI::Option* add_input_option(CLI::App& cmd, std::string& file) {
    return cmd
        .add_option("FILE", file, "the fax data file (\"-\", the default, is standard input)")
        ->type_name("");
}

namespace {

// A standard descriptor that was closed is held by /dev/null opened the other way round, so
// that a file this run opens never takes its number (and standard output's writes then go
// into an output file), while reads or writes through it still fail as on a closed one.
void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

}  // namespace

int run(int argc, char** argv) {
    hold_closed_standard_descriptors();
    // A write past a file size limit fails with a message instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // The version alone needs no command table: answered before it is built, so that a script
    // that asks for it pays only for the program's loading.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        return print(version_text + std::string("\n"));
    }
    // A command named first is the one that runs: a plain line of it is read without CLI11;
    // else it alone is built, unless the name it adds itself under is not the table's (then
    // all are, and the parse tells what is wrong).
    CommandContext context;
    for (const PlainEntry& plain : plain_commands) {
        if (argc >= 2 && std::strcmp(argv[1], plain.name) == 0 && plain.read(argc, argv, context)) {
            set_quiet(context.quiet);
            return context.run();
        }
    }
    const CommandEntry* named = argc >= 2 ? find_command(argv[1]) : nullptr;
    constexpr const char* description =
        "Look at, check and make fax data files (a 16-byte header, then T.4 page data).";
    auto app = std::make_unique<CLI::App>(description, "plyfax");
    build(*app, context, named);
    if (named != nullptr && !is_command(*app, argv[1])) {
        context = CommandContext{};
        app = std::make_unique<CLI::App>(description, "plyfax");
        build(*app, context, nullptr);
    }
    if (argc < 2) {
        return usage_error("no command given");
    }
    if (std::strcmp(argv[1], "help") == 0) {
        if (argc == 2) {
            return print(app->help());
        }
        if (argc > 3 || !is_command(*app, argv[2])) {
            return usage_error(argc > 3 ? "help takes one command"
                                        : "unknown command '" + std::string(argv[2]) + "'");
        }
        const CLI::App* sub = app->get_subcommand(argv[2]);
        return print(sub->help());
    }
    if (argv[1][0] != '-' && !is_command(*app, argv[1])) {
        return usage_error("unknown command '" + std::string(argv[1]) + "'");
    }
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return print(app->help());
    } catch (const CLI::CallForVersion& e) {
        return print(std::string(e.what()) + "\n");
    } catch (const CLI::ParseError& e) {
        const auto chosen = app->get_subcommands();
        if (chosen.empty()) {
            return usage_error(e.what());
        }
        // An option the command does not have is told as such, before any complaint about
        // what is missing that it may have caused.
        for (const std::string& extra : chosen.front()->remaining()) {
            if (extra == "--") {
                break;  // what follows is no option
            }
            if (extra.size() > 1 && extra[0] == '-') {
                return usage_error("unknown option '" + extra + "'", chosen.front()->get_name());
            }
        }
        return usage_error(e.what(), chosen.front()->get_name());
    }
    set_quiet(context.quiet);
    return context.run();
}

}  // namespace plyfax
