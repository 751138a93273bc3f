// Plain command lines, read without CLI11: every line the reader takes must mean to CLI11 what
// it means to the reader (the same operand, option values and -q), and every line that could
// mean anything else must be left to CLI11.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "plyfax/commands/commands.h"

namespace {

// Each command line is read into a Values by plyfax's plain reader and, if that reader takes it,
// into a second one by CLI11, and the two must be equal. The defaulted comparison covers all four
// fields, so a field added here is compared too. Both sides start from the same defaults, so an
// operand or option that is left out also compares equal. A line the plain reader declines is not
// passed to CLI11 here: declining says nothing about whether the line is valid.
struct Values {
    std::string file = "-";
    std::string output;
    std::string pages;
    bool quiet = false;
    bool operator==(const Values&) const = default;
};

// The line as CLI11 reads it, with options declared as pick declares them; false when it
// refuses the line.
bool parsed_by_cli11(const std::vector<std::string>& args, Values& v) {
    CLI::App app("plyfax", "plyfax");
    app.require_subcommand(1);
    CLI::App* cmd = app.add_subcommand("pick", "");
    plyfax::add_input_option(*cmd, v.file);
    cmd->add_option("--pages,--page", v.pages, "");
    plyfax::add_output_option(*cmd, v.output, "");
    cmd->add_flag("-q,--quiet", v.quiet, "")->disable_flag_override();
    // CLI11's parse of a vector takes the arguments last first, so the program's name ends up at
    // the back, where pop_back removes it. The list must therefore hold at least that name.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.pop_back();  // the program's name
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError&) {
        // A request for help also arrives as a ParseError, so it counts as refused. Values may be
        // partly filled by then.
        return false;
    }
    return cmd->remaining().empty();
}

// The pointers in argv refer to the strings in args, which outlive the call. The const_cast only
// fits them to the argv type of main.
bool read_plainly(const std::vector<std::string>& args, Values& v) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    // Each entry gives a short name, a long name, an alias and the string to fill, with nullptr
    // where an option has no such name. They must match the declarations in parsed_by_cli11, or
    // the comparison means nothing.
    return plyfax::read_plain_command_line(
        static_cast<int>(argv.size()), argv.data(), v.file,
        {{"-o", "--output", nullptr, &v.output}, {nullptr, "--pages", "--page", &v.pages}},
        v.quiet);
}

TEST(PlyfaxPlainCommandLine, TakesOnlyWhatCli11ReadsTheSame) {
    struct Case {
        std::vector<std::string> args;
        bool plain;
    };
    // A lone dash is plain both as operand and as value, and so is 7-, but a value that begins
    // with a dash, such as -2, is left to CLI11.
    const Case cases[] = {
        {{"plyfax", "pick", "in.fax", "--pages", "1,6,10", "-o", "out.fax"}, true},
        {{"plyfax", "pick", "-o", "out.fax", "--page", "3", "in.fax", "-q"}, true},
        {{"plyfax", "pick", "--quiet", "--output", "-", "--pages", "7-", "-"}, true},
        {{"plyfax", "pick", "--pages", "2"}, true},
        {{"plyfax", "pick"}, true},
        {{"plyfax", "pick", "in.fax", "--pages", "a b", "-o", "x=y"}, true},
        {{"plyfax", "pick", "--pages", "-2", "-o", "out.fax"}, false},  // CLI11 takes "-2"
        {{"plyfax", "pick", "--pages=1", "-o", "out.fax"}, false},
        {{"plyfax", "pick", "-oout.fax", "--pages", "1"}, false},
        {{"plyfax", "pick", "-o", "", "--pages", "1"}, false},
        {{"plyfax", "pick", "-o", "a", "-o", "b"}, false},
        {{"plyfax", "pick", "--pages", "1", "--page", "2"}, false},
        {{"plyfax", "pick", "-q", "--quiet"}, false},
        {{"plyfax", "pick", "a.fax", "b.fax"}, false},
        {{"plyfax", "pick", "--", "-o"}, false},
        {{"plyfax", "pick", "-o", "++"}, false},
        {{"plyfax", "pick", "-o", "info"}, false},
        {{"plyfax", "pick", "help"}, false},
        {{"plyfax", "pick", "-h"}, false},
        {{"plyfax", "pick", "--pages"}, false},
        {{"plyfax", "pick", "--pages", "-o", "x"}, false},
        {{"plyfax", "pick", "--force", "in.fax"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Values plain;
        EXPECT_EQ(read_plainly(c.args, plain), c.plain);
        if (c.plain) {
            Values cli11;
            // This has to be an ASSERT, since after a refusal there is no complete CLI11 result to
            // compare with.
            ASSERT_TRUE(parsed_by_cli11(c.args, cli11));
            EXPECT_TRUE(plain == cli11)
                << plain.file << "|" << plain.output << "|" << plain.pages << " against "
                << cli11.file << "|" << cli11.output << "|" << cli11.pages;
        }
    }
}

}  // namespace
