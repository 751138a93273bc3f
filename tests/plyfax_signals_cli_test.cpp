// Every plyfax command that writes a file, ended by SIGTERM, SIGINT, SIGHUP or SIGQUIT at a
// random moment of its run: no temporary file is left, and each output is either what was
// there before (or nothing) or the whole file a run that is left alone writes; an archive that
// a join adds to is its old bytes, or those and whole sources after them. A command that
// writes files is one more row of the table below.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "plyfax/commands/messages.h"
#include "plyfax_process.h"

namespace {

using plyfax_test::TempDir;
using Clock = std::chrono::steady_clock;

// A P4 stream of `count` pages of 1728 x `rows`, each with a pattern of its own so that the
// pages differ and their lines have codes to decode.
std::string pbm_pages(int count, int rows) {
    std::string out;
    for (int p = 0; p < count; ++p) {
        out += "P4\n1728 " + std::to_string(rows) + "\n";
        for (int r = 0; r < rows; ++r) {
            for (int b = 0; b < 216; ++b) {
                const int v = (b * 7 + r * 3 + p) % 23;
                out += static_cast<char>(v < 3 ? 0xF0 >> v : 0);
            }
        }
    }
    return out;
}

struct Row {
    const char* name;
    std::vector<std::string> args;  // run in the test's directory
    const char* input;              // standard input from this file, or none
    // The files the command writes, as a pattern: "p-%04d.fax" with a count, or one name.
    const char* output;
    int output_count;
    // For a command that adds to an existing file (`output`): the file whose bytes it holds
    // before each run, and how many of the last arguments are the sources it adds.
    const char* old_from = nullptr;
    int sources = 0;
};

std::vector<std::string> output_names(const Row& row) {
    if (row.output_count == 0) {
        return {row.output};
    }
    std::vector<std::string> names;
    for (int i = 1; i <= row.output_count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, row.output, i);
        names.emplace_back(name);
    }
    return names;
}

// Starts plyfax with `args` in `cwd`, its output thrown away; the child's pid.
pid_t start(const std::vector<std::string>& args, const std::string& cwd, const char* input) {
    std::vector<std::string> argv_strings = {PLYFAX_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        const struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const int in = ::open(input != nullptr ? input : "/dev/null", O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid`, killing it after `limit`; its wait status.
int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the run did not end in time";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

class PlyfaxSignals : public ::testing::Test {
  protected:
    void SetUp() override {
        // TIFF and PDF outputs carry the time they were made: one time for every run, so
        // that a whole output is the same whichever second it is written in.
        ::setenv("SOURCE_DATE_EPOCH", "1766000000", 1);
        plyfax_test::write_file(dir.file("small.pbm"), pbm_pages(200, 40));
        plyfax_test::write_file(dir.file("many.pbm"), pbm_pages(2000, 2));
        // Large enough (1.7 MB) to be walked on several threads, which split writes its
        // files beside.
        plyfax_test::write_file(dir.file("ahead.pbm"), pbm_pages(120, 300));
        for (const auto& [from, to] : {std::pair{"small.pbm", "small.fax"},
                                       std::pair{"many.pbm", "many.fax"},
                                       std::pair{"ahead.pbm", "ahead.fax"}}) {
            const plyfax_test::ToolRun r =
                plyfax_test::run(PLYFAX_PATH, {"frompbm", from, "-o", to}, dir.path());
            ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
        }
        const plyfax_test::ToolRun tiff = plyfax_test::run(
            PLYFAX_PATH, {"totiff", "small.fax", "-o", "small.tif"}, dir.path());
        ASSERT_EQ(tiff.status, plyfax::exit_ok) << tiff.err;
        const plyfax_test::ToolRun pdf =
            plyfax_test::run(PLYFAX_PATH, {"topdf", "small.fax", "-o", "small.pdf"}, dir.path());
        ASSERT_EQ(pdf.status, plyfax::exit_ok) << pdf.err;
        const plyfax_test::ToolRun g3 =
            plyfax_test::run(PLYFAX_PATH, {"tog3", "small.fax", "-o", "small.g3"}, dir.path());
        ASSERT_EQ(g3.status, plyfax::exit_ok) << g3.err;
        // The inputs of the batches: their outputs are named after them.
        const std::string small = plyfax_test::read_file(dir.file("small.fax"));
        ASSERT_EQ(::mkdir(dir.file("in").c_str(), 0755), 0);
        for (const char* name : {"in/b-0001.fax", "in/b-0002.fax", "in/b-0003.fax"}) {
            plyfax_test::write_file(dir.file(name), small);
        }
        inputs = dir.entries();
    }

    TempDir dir;
    std::vector<std::string> inputs;
};

TEST_F(PlyfaxSignals, NoTemporaryFileAndEachOutputOldOrWhole) {
    const Row rows[] = {
        {"frompbm", {"frompbm", "small.pbm", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"frompbm from a pipe", {"frompbm", "-", "-o", "out.fax"}, "small.pbm", "out.fax", 0},
        {"fromtiff", {"fromtiff", "small.tif", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"topbm", {"topbm", "small.fax", "-o", "out.pbm"}, nullptr, "out.pbm", 0},
        {"topdf", {"topdf", "small.fax", "-o", "out.pdf"}, nullptr, "out.pdf", 0},
        {"totiff", {"totiff", "small.fax", "-o", "out.tif"}, nullptr, "out.tif", 0},
        {"pick", {"pick", "small.fax", "--pages", "2-199", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"repair", {"repair", "small.fax", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"split", {"split", "many.fax", "-o", "p", "--force"}, nullptr, "p-%04d.fax", 2000},
        {"split from a pipe", {"split", "-", "-o", "p", "--force"}, "many.fax", "p-%04d.fax",
         2000},
        {"split, files written during the walk", {"split", "ahead.fax", "-o", "p", "--force"},
         nullptr, "p-%03d.fax", 120},
        {"join -o", {"join", "small.fax", "many.fax", "-o", "out.fax", "--force"}, nullptr,
         "out.fax", 0},
        {"join --append", {"join", "--append", "arch.fax", "small.fax", "many.fax", "small.fax"},
         nullptr, "arch.fax", 0, "small.fax", 3},
        {"frompdf", {"frompdf", "small.pdf", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"topdf --g4", {"topdf", "--g4", "small.fax", "-o", "out.pdf"}, nullptr, "out.pdf", 0},
        {"totiff --g4", {"totiff", "--g4", "small.fax", "-o", "out.tif"}, nullptr, "out.tif", 0},
        {"tog3", {"tog3", "small.fax", "-o", "out.g3"}, nullptr, "out.g3", 0},
        {"fromg3", {"fromg3", "small.g3", "-o", "out.fax"}, nullptr, "out.fax", 0},
        {"topdf -d", {"topdf", "-d", ".", "--force", "in/b-0001.fax", "in/b-0002.fax",
                      "in/b-0003.fax"},
         nullptr, "b-%04d.pdf", 3},
        {"repair -d", {"repair", "-d", ".", "--force", "in/b-0001.fax", "in/b-0002.fax",
                       "in/b-0003.fax"},
         nullptr, "b-%04d.fax", 3},
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    constexpr int runs_per_signal = 4;  // 320 runs in all
    const std::string old_content = "the old file\n";
    // The time a TIFF or PDF tells is held still: a run in the next second is as whole.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    std::mt19937 random(20261221);
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> names = output_names(row);
        const std::string input =
            row.input != nullptr ? dir.file(row.input) : std::string();
        // What an archive may hold after a run: its old bytes, or those and the first k
        // sources, each whole, as a run left alone with only those sources writes it.
        const std::string old_archive =
            row.old_from != nullptr ? plyfax_test::read_file(dir.file(row.old_from)) : "";
        std::vector<std::string> partial = {old_archive};
        for (int k = 1; k < row.sources; ++k) {
            plyfax_test::write_file(dir.file(row.output), old_archive);
            const std::vector<std::string> args(row.args.begin(),
                                                row.args.end() - (row.sources - k));
            const int status = wait_bounded(start(args, dir.path(), nullptr),
                                            std::chrono::seconds(60));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == plyfax::exit_ok);
            partial.push_back(plyfax_test::read_file(dir.file(row.output)));
        }
        if (row.old_from != nullptr) {
            plyfax_test::write_file(dir.file(row.output), old_archive);
        }
        // A run left alone: what a whole output is, and how long a run takes.
        const Clock::time_point began = Clock::now();
        const pid_t clean = start(row.args, dir.path(), row.input ? input.c_str() : nullptr);
        const int clean_status = wait_bounded(clean, std::chrono::seconds(60));
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                                                began);
        ASSERT_TRUE(WIFEXITED(clean_status) && WEXITSTATUS(clean_status) == plyfax::exit_ok);
        std::map<std::string, std::string> whole;
        for (const std::string& name : names) {
            whole[name] = plyfax_test::read_file(dir.file(name));
            ::unlink(dir.file(name).c_str());
        }
        for (int s : signals) {
            for (int k = 0; k < runs_per_signal; ++k) {
                SCOPED_TRACE("signal " + std::to_string(s) + ", run " + std::to_string(k));
                // Every other run finds the outputs there already, with old contents; an
                // archive is always there.
                const bool had_old = k % 2 == 1;
                if (row.old_from != nullptr) {
                    plyfax_test::write_file(dir.file(row.output), old_archive);
                } else if (had_old) {
                    for (const std::string& name : names) {
                        plyfax_test::write_file(dir.file(name), old_content);
                    }
                }
                std::uniform_int_distribution<long> when(0, took.count());
                const pid_t pid = start(row.args, dir.path(), row.input ? input.c_str() : nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
                ::kill(pid, s);
                const int status = wait_bounded(pid, std::chrono::seconds(30));
                ++runs;
                EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == s) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == plyfax::exit_ok))
                    << status;
                std::vector<std::string> left;
                for (const std::string& entry : dir.entries()) {
                    if (std::find(inputs.begin(), inputs.end(), entry) == inputs.end() &&
                        whole.count(entry) == 0) {
                        left.push_back(entry);
                    }
                }
                EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
                int bad = 0;
                for (const std::string& name : names) {
                    const std::string path = dir.file(name);
                    const bool there = plyfax_test::file_exists(path);
                    const std::string now = there ? plyfax_test::read_file(path) : "";
                    const bool fine =
                        now == whole[name] ||
                        (row.old_from != nullptr
                             ? std::find(partial.begin(), partial.end(), now) != partial.end()
                             : (had_old ? now == old_content : !there));
                    bad += fine ? 0 : 1;
                    ::unlink(path.c_str());
                }
                EXPECT_EQ(bad, 0) << "outputs neither old nor whole";
                for (const std::string& entry : left) {
                    ::unlink(dir.file(entry).c_str());
                }
            }
        }
    }
    EXPECT_GE(runs, 200);
}

}  // namespace
