// The statuses that tell findings from trouble, batches (-d DIR) of the commands that turn one
// input into one output, info over many files, and --quiet, all as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plyfax_cli_fixture.h"

namespace {

using namespace plyfax_cli;

class PlyfaxBatch : public PlyfaxCli {
  protected:
    void SetUp() override {
        // The time the TIFF and PDF outputs tell, the same whichever second a run falls in.
        ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        make_pages();
        ASSERT_EQ(plyfax({"frompbm", "two.pbm", "-o", "a.fax"}).status, plyfax::exit_ok);
        ASSERT_EQ(plyfax({"frompbm", "plain.pbm", "-o", "b.fax"}).status, plyfax::exit_ok);
        const std::string fax = read_file(file("a.fax"));
        std::string flipped = fax;
        flipped[400] = static_cast<char>(flipped[400] ^ 0x24);
        write_file(file("flipped.fax"), flipped);
        write_file(file("nortc.fax"), fax.substr(0, fax.size() - 9));
        write_file(file("not.fax"), "not fax data at all");
        ::mkdir(file("in").c_str(), 0755);
        ::mkdir(file("out").c_str(), 0755);
        write_file(file("in/a.fax"), read_file(file("b.fax")));
    }
};

// The status of each command for a clean input, a damaged one, one that is not fax data and
// one that is missing.
TEST_F(PlyfaxBatch, StatusesTellDamageFromTrouble) {
    struct Case {
        std::vector<std::string> args;  // the input goes after these
        int clean, damaged, not_fax;
    };
    const int ok = plyfax::exit_ok, damage = plyfax::exit_damage, fail = plyfax::exit_failure;
    const Case cases[] = {
        {{"info"}, ok, damage, damage},
        {{"info", "--json"}, ok, damage, damage},
        {{"topbm", "-o", "x.pbm"}, ok, damage, fail},
        {{"topdf", "-o", "x.pdf"}, ok, damage, fail},
        {{"totiff", "-o", "x.tif"}, ok, damage, fail},
        {{"repair", "-o", "x.fax"}, ok, damage, fail},
        {{"pick", "--pages", "1-", "-o", "x.fax"}, ok, damage, fail},
        {{"split", "-o", "s", "--force"}, ok, damage, fail},
    };
    for (const Case& c : cases) {
        for (const auto& [input, want] :
             std::vector<std::pair<std::string, int>>{{"a.fax", c.clean},
                                                      {"flipped.fax", c.damaged},
                                                      {"nortc.fax", c.damaged},
                                                      {"not.fax", c.not_fax},
                                                      {"missing.fax", fail}}) {
            std::vector<std::string> args = c.args;
            args.push_back(input);
            SCOPED_TRACE(plyfax_test::line_of(args));
            EXPECT_EQ(plyfax(args).status, want);
        }
    }
    EXPECT_EQ(plyfax({"topbm", "--bogus"}).status, plyfax::exit_usage);
    // Several files: the worst status of theirs.
    EXPECT_EQ(plyfax({"info", "a.fax", "flipped.fax", "b.fax"}).status, plyfax::exit_damage);
    EXPECT_EQ(plyfax({"info", "a.fax", "missing.fax", "flipped.fax"}).status, plyfax::exit_failure);
}

// Each input of a batch gives the output its single run gives, named after it; a failed input
// is told and the others go on.
TEST_F(PlyfaxBatch, EachInputGivesItsOwnOutputAndAFailureStopsOnlyItself) {
    struct Case {
        const char* command;
        const char* suffix;
    };
    for (const Case& c : {Case{"topbm", ".pbm"}, Case{"topdf", ".pdf"}, Case{"totiff", ".tif"},
                          Case{"repair", ".fax"}}) {
        SCOPED_TRACE(c.command);
        const std::string out_dir = std::string("out-") + c.command;
        ::mkdir(file(out_dir).c_str(), 0755);
        const ToolRun r = plyfax({c.command, "-d", out_dir, "a.fax", "not.fax", "nortc.fax", "-q"});
        EXPECT_EQ(r.status, plyfax::exit_failure);
        EXPECT_EQ(r.err, "plyfax: not.fax: not fax data\n");  // -q: the damage goes untold
        EXPECT_FALSE(plyfax_test::file_exists(file(out_dir + "/not" + c.suffix)));
        for (const std::string name : {"a", "nortc"}) {
            const ToolRun one =
                plyfax({c.command, name + ".fax", "-o", "one" + std::string(c.suffix)});
            EXPECT_EQ(one.status, name == "a" ? plyfax::exit_ok : plyfax::exit_damage);
            if (std::string(c.command) != "topdf") {  // a PDF has a different name in its ID
                EXPECT_TRUE(read_file(file(out_dir + "/" + name + c.suffix)) ==
                            read_file(file("one" + std::string(c.suffix))))
                    << name;
            } else {
                EXPECT_TRUE(plyfax_test::file_exists(file(out_dir + "/" + name + c.suffix)));
            }
        }
        EXPECT_EQ(plyfax({c.command, "-d", out_dir + "/", "--force", "a.fax"}).status,
                  plyfax::exit_ok);
    }
}

// A batch that cannot be written whole is refused before any output is made.
TEST_F(PlyfaxBatch, RefusedBeforeAnythingIsWritten) {
    write_file(file("out/b.pdf"), "old");
    write_file(file("plain.txt"), "");
    const std::vector<plyfax_test::Refusal> cases = {
        {{"topdf", "-d", "out", "a.fax", "in/a.fax"},
         "plyfax: out/a.pdf: both a.fax and in/a.fax would be written here; nothing was written"},
        {{"topdf", "-d", "out", "a.fax", "a.fax"}, "both a.fax and a.fax would be written here"},
        {{"topdf", "-d", "out", "a.fax", "b.fax"},
         "plyfax: out/b.pdf: exists; nothing was written (--force replaces them)"},
        {{"repair", "-d", "in", "--force", "b.fax", "in/a.fax"},
         "plyfax: in/a.fax: the output is the same file as the input in/a.fax"},
        {{"repair", "-d", ".", "b.fax"}, "plyfax: ./b.fax: the output is the same file"},
        {{"topdf", "-d", "nodir", "a.fax"}, "plyfax: nodir: cannot write outputs there"},
        {{"topdf", "-d", "plain.txt", "a.fax"}, "plyfax: plain.txt: not a directory"},
        {{"topdf", "-d", "out", "-o", "x.pdf", "a.fax"}, "-o and -d cannot be given together"},
        {{"topdf", "-d", "out", "-"}, "standard input gives no name for an output in DIR"},
        {{"topdf", "-d", "out"}, "-d DIR needs the files to convert"},
        {{"totiff", "a.fax", "b.fax", "-o", "x.tif"},
         "totiff takes one FILE; -d DIR takes several"},
    };
    plyfax_test::expect_refused([&](const std::vector<std::string>& a) { return plyfax(a); }, cases,
                                dir);
    EXPECT_EQ(read_file(file("out/b.pdf")), "old");
    // --force replaces what exists; -o replaces always.
    EXPECT_EQ(plyfax({"topdf", "-d", "out", "--force", "a.fax", "b.fax"}).status, plyfax::exit_ok);
    EXPECT_EQ(read_file(file("out/b.pdf")).substr(0, 5), "%PDF-");
}

// info over many files: the reports in the order of the arguments, the same on one thread;
// standard input when no file is given.
TEST_F(PlyfaxBatch, InfoOverManyFilesKeepsTheirOrder) {
    std::vector<std::string> args = {"info"};
    std::string want;
    const std::vector<std::string> names = {"a.fax",   "b.fax",     "flipped.fax",
                                            "not.fax", "nortc.fax", "in/a.fax"};
    for (int round = 0; round < 8; ++round) {
        for (const std::string& name : names) {
            args.push_back(name);
            want += plyfax({"info", name}).out;
        }
    }
    const ToolRun many = plyfax(args);
    EXPECT_EQ(many.status, plyfax::exit_damage);
    EXPECT_TRUE(many.out == want);
    args.insert(args.begin() + 1, "--json");
    const ToolRun json = plyfax(args);
    testing_support::ToolOptions one;
    one.cwd = dir.path();
    one.in_child = [] { ::setenv("PLYFAX_THREADS", "1", 1); };
    EXPECT_TRUE(testing_support::run_tool(PLYFAX_PATH, args, one).out == json.out);

    const ToolRun piped = plyfax_test::run(PLYFAX_PATH, {"info"}, dir.path(), file("a.fax"));
    EXPECT_EQ(piped.status, plyfax::exit_ok) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 26), "standard input: fax data, ");
}

// Inputs large enough for a pool of threads: the messages and the reports come in the order of
// the inputs, each input's together, as the single runs give them.
TEST_F(PlyfaxBatch, ManyInputsOnAPoolKeepTheirOrder) {
    const std::string fax = read_file(file("a.fax"));
    std::string big = fax;
    while (big.size() < 200 * 1024) {
        big += fax.substr(16);
    }
    std::string damaged = big;
    damaged[400] = static_cast<char>(damaged[400] ^ 0x24);
    std::vector<std::string> inputs;
    for (int k = 0; k < 24; ++k) {
        const std::string name = "k" + std::to_string(k) + ".fax";
        if (k % 3 != 2) {
            write_file(file(name), k % 3 == 0 ? big : damaged);
        }
        inputs.push_back(name);  // every third is missing
    }
    std::string want_err;
    std::string want_info;
    for (const std::string& name : inputs) {
        want_err += plyfax({"topbm", name, "-o", "one.pbm"}).err;
        want_info += plyfax({"info", name}).out;
    }
    std::vector<std::string> args = {"topbm", "-d", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun r = plyfax(args);
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_EQ(r.err, want_err);
    EXPECT_TRUE(read_file(file("out/k3.pbm")) == plyfax({"topbm", "k3.fax"}).out);
    args = {"info"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun info = plyfax(args);
    EXPECT_EQ(info.status, plyfax::exit_failure);
    EXPECT_TRUE(info.out == want_info);
}

// --quiet drops the damage warnings; errors still show.
TEST_F(PlyfaxBatch, QuietDropsWarningsButNotErrors) {
    ToolRun r = plyfax({"topbm", "flipped.fax", "-o", "x.pbm", "--quiet"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(plyfax({"topbm", "flipped.fax", "-o", "x.pbm"}).err, "bad line"));
    r = plyfax({"repair", "-q", "nortc.fax", "-o", "x.fax"});
    EXPECT_EQ(r.status, plyfax::exit_damage);
    EXPECT_EQ(r.err, "");
    r = plyfax({"topdf", "-q", "missing.fax", "-o", "x.pdf"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "plyfax: missing.fax: No such file")) << r.err;
}

}  // namespace
