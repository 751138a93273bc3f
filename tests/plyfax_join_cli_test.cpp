// plyfax join as a process: names as given, every source checked before a byte is written and
// every refusal named, -o written whole or not at all, --append cut back to the archive's old
// length after a failure or a signal, and --convert between the two resolutions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "plyfax/commands/messages.h"
#include "plyfax_fax_fixtures.h"
#include "plyfax_process.h"

namespace {

using plyfax_test::contains;
using plyfax_test::line_of;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

std::string header(bool fine, bool b4 = false) {
    std::string h = plyfax_fixtures::header(fine);
    if (b4) {
        h[10] = 0x01;
    }
    return h;
}

// A page of the fixtures, coded, with its RTC.
std::string page_data(int i) {
    return plyfax_fixtures::encode_page(plyfax_fixtures::page(i)) + plyfax_fixtures::rtc;
}

class PlyfaxJoin : public ::testing::Test {
  protected:
    void SetUp() override {
        put("one.fax", header(false) + page_data(0));
        put("two.fax", header(false) + page_data(1) + page_data(2));
        put("fine.fax", header(true) + page_data(1));
        put("b4.fax", header(false, true) + page_data(2));
        put("cut.fax", header(false) + page_data(0).substr(0, 200));
        put("scan.pdf", "%PDF-1.4\n%%EOF\n");
    }
    ToolRun plyfax(const std::vector<std::string>& args,
                   const std::string& stdin_path = "/dev/null") {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path(), stdin_path);
    }
    // With `in_child` run in the child just before the tool starts.
    ToolRun plyfax_with(const std::vector<std::string>& args, std::function<void()> in_child) {
        testing_support::ToolOptions options;
        options.cwd = dir.path();
        options.in_child = std::move(in_child);
        return testing_support::run_tool(PLYFAX_PATH, args, options);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const std::string& bytes) { write_file(file(name), bytes); }
    std::string get(const std::string& name) const { return read_file(file(name)); }
    std::string data(const std::string& name) const { return get(name).substr(16); }
    // Starts plyfax with `args` in the folder, its standard error to the file `err`; the process
    // id, -1 when it cannot fork.
    pid_t start(const std::vector<std::string>& args, const std::string& err) const {
        std::vector<char*> argv{const_cast<char*>(PLYFAX_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const pid_t tool = ::fork();
        if (tool == 0) {
            if (::chdir(dir.path().c_str()) != 0) {
                ::_exit(126);
            }
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err_fd, STDERR_FILENO);
            ::execv(PLYFAX_PATH, argv.data());
            ::_exit(127);
        }
        return tool;
    }
    // Whether the temporary file of the output `name` is there: the tool writes it.
    bool writing(const std::string& name) const {
        for (const std::string& entry : dir.entries()) {
            if (entry.rfind("." + name + ".", 0) == 0) {
                return true;
            }
        }
        return false;
    }
    // Sends `sig` to `tool` at a random moment once `begun` holds (or after 5 s), and waits for
    // it; its wait status.
    static int stop_after(pid_t tool, int sig, const std::function<bool()>& begun,
                          std::mt19937& gen) {
        for (int i = 0; i < 5000 && !begun(); ++i) {
            ::usleep(1000);
        }
        ::usleep(static_cast<useconds_t>(gen() % 20000));
        ::kill(tool, sig);
        int ws = 0;
        ::waitpid(tool, &ws, 0);
        return ws;
    }

    plyfax_test::TempDir dir;
};

TEST_F(PlyfaxJoin, NamesAreTakenAsGiven) {
    put("-dash.fax", header(false) + page_data(2));
    struct Case {
        std::vector<std::string> args;
        std::string stdin_path;
        std::string want;
    };
    const Case cases[] = {
        // Absolute and relative paths, in order.
        {{"join", "-o", file("all.fax"), file("one.fax"), "two.fax"},
         "/dev/null",
         header(false) + data("one.fax") + data("two.fax")},
        // "-" is standard input, wherever it stands.
        {{"join", "-o", "all.fax", "two.fax", "-", "one.fax"},
         file("one.fax"),
         header(false) + data("two.fax") + data("one.fax") + data("one.fax")},
        // After "--" a name that begins with "-" is a source.
        {{"join", "-o", "all.fax", "--", "-dash.fax", "one.fax"},
         "/dev/null",
         header(false) + data("-dash.fax") + data("one.fax")},
        // To standard output.
        {{"join", "-o", "-", "one.fax", "two.fax"},
         "/dev/null",
         header(false) + data("one.fax") + data("two.fax")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(line_of(c.args));
        ::unlink(file("all.fax").c_str());
        const ToolRun r = plyfax(c.args, c.stdin_path);
        EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE((c.args[2] == "-" ? r.out : get("all.fax")) == c.want);
    }
    // A pipe on standard input is read once and still checked before anything is written.
    const ToolRun piped = plyfax_test::run(
        "/bin/sh", {"-c", std::string("cat two.fax | ") + PLYFAX_PATH + " join -o all.fax one.fax -"},
        dir.path());
    EXPECT_EQ(piped.status, plyfax::exit_ok) << piped.err;
    EXPECT_TRUE(get("all.fax") == header(false) + data("one.fax") + data("two.fax"));
    // No case folding, no added suffix, no pattern of our own.
    const ToolRun r = plyfax({"join", "-o", "new.fax", "ONE.FAX", "one", "*.fax"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(r.err, "plyfax: ONE.FAX: No such file or directory\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "plyfax: one: No such file or directory\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "plyfax: *.fax: No such file or directory\n")) << r.err;
    EXPECT_FALSE(plyfax_test::file_exists(file("new.fax")));
}

// Every refused run names each refused source with its reason and writes nothing: no output,
// no temporary file, an archive byte for byte as it was.
TEST_F(PlyfaxJoin, EveryRefusalIsNamedAndNothingIsWritten) {
    put("archive.fax", header(false) + page_data(0));
    ASSERT_EQ(::link(file("archive.fax").c_str(), file("again.fax").c_str()), 0);
    put("old.fax", "keep me");
    put("cut-archive.fax", get("cut.fax"));
    const std::vector<plyfax_test::Refusal> cases = {
        {{"join", "-o", "new.fax", "one.fax", "gone.fax"}, "plyfax: gone.fax: No such file"},
        {{"join", "-o", "new.fax", "one.fax", "scan.pdf"}, "plyfax: scan.pdf: not fax data\n"},
        {{"join", "-o", "new.fax", "one.fax", "fine.fax"},
         "plyfax: fine.fax: Fine resolution; the destination is Normal"},
        {{"join", "-o", "new.fax", "fine.fax", "one.fax"},
         "plyfax: one.fax: Normal resolution; the destination is Fine"},
        {{"join", "-o", "new.fax", "one.fax", "b4.fax"},
         "plyfax: b4.fax: B4 paper; the destination is A4"},
        {{"join", "-o", "new.fax", "one.fax", "cut.fax"},
         "plyfax: cut.fax: its last page is unfinished (no RTC); mend it with 'plyfax repair'"},
        {{"join", "-o", "new.fax", "one.fax", "."}, "plyfax: .: Is a directory"},
        {{"join", "-o", "old.fax", "one.fax"}, "plyfax: old.fax: exists; --force replaces it"},
        {{"join", "-o", "old.fax", "--force", "old.fax"}, "plyfax: old.fax: is the output file"},
        {{"join", "-o", "archive.fax", "--force", "one.fax", "again.fax"},
         "plyfax: again.fax: is the output file archive.fax"},
        {{"join", "--append", "archive.fax", "one.fax", "again.fax"},
         "plyfax: again.fax: is the archive itself"},
        {{"join", "--append", "archive.fax", "./archive.fax"},
         "plyfax: ./archive.fax: is the archive itself"},
        {{"join", "--append", "archive.fax", "fine.fax"},
         "plyfax: fine.fax: Fine resolution; the destination is Normal"},
        {{"join", "--append", "archive.fax", "one.fax", "cut.fax"}, "plyfax: cut.fax: its last"},
        {{"join", "--append", "gone.fax", "one.fax"}, "plyfax: gone.fax: No such file"},
        {{"join", "--append", "scan.pdf", "one.fax"}, "plyfax: scan.pdf: not fax data"},
        {{"join", "--append", "cut-archive.fax", "one.fax"},
         "plyfax: cut-archive.fax: its last page is unfinished"},
        {{"join", "--append", "/dev/null", "one.fax"}, "plyfax: /dev/null: not a regular file"},
        {{"join", "-o", "new.fax", "-", "one.fax", "-"}, "may be given only once"},
        {{"join", "one.fax"}, "join needs either -o OUT or --append ARCHIVE"},
        {{"join", "-o", "new.fax", "--append", "archive.fax", "one.fax"}, "join needs either"},
        {{"join", "--append", "archive.fax", "--force", "one.fax"}, "--force goes with -o"},
        {{"join", "-o", "new.fax"}, "SRC is required"},
    };
    const std::string archive = get("archive.fax");
    plyfax_test::expect_refused([this](const std::vector<std::string>& a) { return plyfax(a); },
                                cases, dir);
    EXPECT_TRUE(get("archive.fax") == archive);
    EXPECT_EQ(get("old.fax"), "keep me");
    // One run with many refusals names every one, then says that nothing was written.
    const ToolRun r = plyfax(
        {"join", "--append", "archive.fax", "one.fax", "fine.fax", "gone.fax", "b4.fax", "cut.fax"});
    EXPECT_EQ(r.status, plyfax::exit_failure);
    for (const char* name : {"fine.fax", "gone.fax", "b4.fax", "cut.fax"}) {
        EXPECT_TRUE(contains(r.err, std::string("plyfax: ") + name + ": ")) << name;
    }
    EXPECT_FALSE(contains(r.err, "plyfax: one.fax"));
    EXPECT_TRUE(contains(r.err, "plyfax: archive.fax: nothing written: 4 sources refused\n"));
    EXPECT_TRUE(get("archive.fax") == archive);
    // Another run adding to the archive holds it.
    const int held = ::open(file("archive.fax").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const ToolRun busy = plyfax({"join", "--append", "archive.fax", "one.fax"});
    ::close(held);
    EXPECT_EQ(busy.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(busy.err, "plyfax: archive.fax: another run is adding to it")) << busy.err;
    EXPECT_TRUE(get("archive.fax") == archive);
    // Without an archive there is nothing to hold the sources' sizes against.
    const ToolRun gone = plyfax({"join", "--append", "gone.fax", "fine.fax", "one.fax", "cut.fax"});
    EXPECT_EQ(gone.err,
              "plyfax: gone.fax: No such file or directory\n"
              "plyfax: cut.fax: its last page is unfinished (no RTC); mend it with 'plyfax repair' "
              "first\n"
              "plyfax: gone.fax: nothing written: 1 source refused\n");
}

TEST_F(PlyfaxJoin, ForceReplacesAnExistingOutput) {
    put("all.fax", "an old file");
    const ToolRun r = plyfax({"join", "-o", "all.fax", "--force", "one.fax", "two.fax"});
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(get("all.fax") == header(false) + data("one.fax") + data("two.fax"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"all.fax", "b4.fax", "cut.fax", "fine.fax",
                                                       "one.fax", "scan.pdf", "two.fax"}));
}

TEST_F(PlyfaxJoin, AppendAddsWholeSourcesAfterTheOldBytes) {
    // An archive as other programs write it: junk in the header bytes nobody examines.
    std::string head = header(false);
    head[5] = 0x7f;
    put("archive.fax", head + data("one.fax"));
    // A page whose RTC has fill before each EOL, as T.4 allows: finished, though its last bytes
    // are not this system's RTC. A header alone adds nothing.
    std::vector<std::string> rtc_with_fill;
    for (int i = 0; i < 6; ++i) {
        rtc_with_fill.push_back(std::string("0000") + plyfax_fixtures::eol);
    }
    put("fill.fax", header(false) + plyfax_fixtures::encode_page(plyfax_fixtures::page(1)) +
                        plyfax_fixtures::pack(rtc_with_fill));
    put("empty.fax", header(false));
    const ToolRun r = plyfax({"join", "--append", "archive.fax", "two.fax", "b4.fax", "fill.fax",
                              "empty.fax", "--convert"});
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(get("archive.fax") ==
                head + data("one.fax") + data("two.fax") + data("b4.fax") + data("fill.fax"));
}

// A write that fails in the middle, past a file size limit, takes back what the run added: the
// archive has its old bytes, and -o leaves no file at all.
TEST_F(PlyfaxJoin, AFailedWriteLeavesTheOldBytes) {
    std::string big = header(false);
    while (big.size() < 300000) {
        big += page_data(static_cast<int>(big.size() % 3));
    }
    put("big.fax", big);
    put("archive.fax", header(false) + page_data(0));
    const std::string old = get("archive.fax");
    const auto limit = [] {
        std::signal(SIGXFSZ, SIG_DFL);  // plyfax ignores it itself
        struct rlimit l = {200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &l);
    };
    const ToolRun a = plyfax_with({"join", "--append", "archive.fax", "one.fax", "big.fax"}, limit);
    EXPECT_EQ(a.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(a.err, "plyfax: archive.fax: write error: File too large; cut back to "
                                "its " + std::to_string(old.size()) + " bytes from before the join\n"))
        << a.err;
    EXPECT_TRUE(get("archive.fax") == old);
    // Many small sources, whose page data goes out together, past the limit.
    std::vector<std::string> many = {"join", "--append", "archive.fax"};
    while (many.size() * data("two.fax").size() < 300000) {
        many.push_back("two.fax");
    }
    const ToolRun m = plyfax_with(many, limit);
    EXPECT_EQ(m.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(m.err, "write error: File too large; cut back to its")) << m.err;
    EXPECT_TRUE(get("archive.fax") == old);
    const ToolRun o = plyfax_with({"join", "-o", "new.fax", "one.fax", "big.fax"}, limit);
    EXPECT_EQ(o.status, plyfax::exit_failure);
    EXPECT_TRUE(contains(o.err, "plyfax: new.fax: write error: File too large; not written\n"))
        << o.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"archive.fax", "b4.fax", "big.fax",
                                                       "cut.fax", "fine.fax", "one.fax",
                                                       "scan.pdf", "two.fax"}));
}

// A signal at a random moment of a large append: every run leaves the old bytes, or the old
// bytes and whole sources, and ends by that signal (or completes).
TEST_F(PlyfaxJoin, ASignalDuringAnAppendLeavesOnlyWholeSources) {
    std::string big = header(false);
    const std::string pages = page_data(0) + page_data(1) + page_data(2);
    while (big.size() < (12u << 20)) {
        big += pages;
    }
    put("big.fax", big);
    const std::string old = header(false) + page_data(1);
    const std::string added = big.substr(16);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
    std::mt19937 gen(7);
    int stopped = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        put("archive.fax", old);
        const int sig = signals[run % 5];
        const pid_t tool = start(
            {"join", "--append", "archive.fax", "big.fax", "big.fax", "big.fax"}, file("err"));
        ASSERT_GE(tool, 0);
        // Once the copy has begun (the archive grows), a random moment of it.
        const int ws = stop_after(
            tool, sig,
            [&] {
                struct stat st = {};
                return ::stat(file("archive.fax").c_str(), &st) == 0 &&
                       static_cast<std::size_t>(st.st_size) > old.size();
            },
            gen);
        const std::string now = get("archive.fax");
        ASSERT_GE(now.size(), old.size());
        const std::size_t whole = (now.size() - old.size()) / added.size();
        ASSERT_EQ(now.size(), old.size() + whole * added.size());
        ASSERT_TRUE(now.compare(0, old.size(), old) == 0);
        for (std::size_t k = 0; k < whole; ++k) {
            ASSERT_TRUE(now.compare(old.size() + k * added.size(), added.size(), added) == 0);
        }
        if (WIFSIGNALED(ws)) {
            EXPECT_EQ(WTERMSIG(ws), sig);
            if (contains(get("err"), "stopped by")) {
                ++stopped;
                EXPECT_TRUE(contains(get("err"), "; cut back to its " +
                                                     std::to_string(old.size()) + " bytes"));
            }
        } else {
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == plyfax::exit_ok && whole == 3);
        }
    }
    EXPECT_GT(stopped, 0) << "no run was stopped in the middle of its copy";
}

// A signal during -o leaves the old OUT as it was, or the whole join, and no temporary file.
TEST_F(PlyfaxJoin, ASignalDuringAnOutputLeavesTheOldFile) {
    std::string big = header(false);
    const std::string pages = page_data(0) + page_data(1) + page_data(2);
    while (big.size() < (12u << 20)) {
        big += pages;
    }
    put("big.fax", big);
    const std::string whole = big + big.substr(16) + big.substr(16);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::mt19937 gen(11);
    for (int run = 0; run < 9; ++run) {
        SCOPED_TRACE(run);
        put("all.fax", "the old file");
        const int sig = signals[run % 3];
        const pid_t tool = start(
            {"join", "-o", "all.fax", "--force", "big.fax", "big.fax", "big.fax"}, "/dev/null");
        ASSERT_GE(tool, 0);
        // Once the output's temporary file is there, a random moment of the copy.
        const int ws = stop_after(
            tool, sig, [this] { return writing("all.fax"); }, gen);
        const std::string now = get("all.fax");
        EXPECT_TRUE(now == "the old file" || now == whole) << now.size();
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"all.fax", "b4.fax", "big.fax",
                                                           "cut.fax", "fine.fax", "one.fax",
                                                           "scan.pdf", "two.fax"}));
        EXPECT_TRUE(WIFSIGNALED(ws) ? WTERMSIG(ws) == sig : now == whole);
    }
}

// Rows of a page as topbm draws them, at the other resolution.
plyfax_test::Bitmap doubled(const plyfax_test::Bitmap& b) {
    plyfax_test::Bitmap d{b.width, b.height * 2, {}};
    for (int y = 0; y < b.height; ++y) {
        for (int k = 0; k < 2; ++k) {
            d.bits.insert(d.bits.end(), b.bits.begin() + static_cast<long>(y * b.row_bytes()),
                          b.bits.begin() + static_cast<long>((y + 1) * b.row_bytes()));
        }
    }
    return d;
}

plyfax_test::Bitmap merged(const plyfax_test::Bitmap& b) {
    plyfax_test::Bitmap m{b.width, (b.height + 1) / 2, {}};
    m.bits.assign(static_cast<std::size_t>(m.height) * b.row_bytes(), 0);
    for (int y = 0; y < b.height; ++y) {
        for (std::size_t i = 0; i < b.row_bytes(); ++i) {
            m.bits[static_cast<std::size_t>(y / 2) * b.row_bytes() + i] |=
                b.bits[static_cast<std::size_t>(y) * b.row_bytes() + i];
        }
    }
    return m;
}

TEST_F(PlyfaxJoin, ConvertCodesPagesAtTheDestinationsResolution) {
    const auto& p0 = plyfax_fixtures::page(0);  // 40 lines
    const auto& p1 = plyfax_fixtures::page(1);  // 25 lines: an odd last line
    const auto& p2 = plyfax_fixtures::page(2);
    const auto topbm = [this](const std::string& name) {
        const ToolRun r = plyfax({"topbm", name});
        EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
        return plyfax_test::parse_p4_stream(r.out);
    };
    // Fine pages into a Normal file: each pair of lines in one.
    ToolRun r = plyfax({"join", "-o", "normal.fax", "--convert", "one.fax", "fine.fax", "b4.fax"});
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(get("normal.fax").substr(0, 16) == header(false));
    plyfax_test::expect_same(topbm("normal.fax"), {p0, merged(p1), p2});
    // Normal pages into a Fine file: each line twice; the B4 page's lines as they are.
    put("fine-b4.fax", header(true, true) + page_data(2));
    r = plyfax({"join", "--append", "fine-b4.fax", "--convert", "two.fax", "fine.fax"});
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(get("fine-b4.fax").substr(0, 16) == header(true, true));
    plyfax_test::expect_same(topbm("fine-b4.fax"), {p2, doubled(p1), doubled(p2), p1});
    // Lines that fail to decode are coded again as far as they decoded, and told.
    put("damaged-fine.fax", header(true) + plyfax_fixtures::sample_pages()[1]);
    r = plyfax({"join", "-o", "mended.fax", "--convert", "one.fax", "damaged-fine.fax"});
    EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(contains(r.err, "plyfax: damaged-fine.fax: page 1: 2 bad lines")) << r.err;
    EXPECT_EQ(topbm("mended.fax").size(), 2u);
    // Of the other paper size and the same resolution, a source is copied byte for byte.
    r = plyfax({"join", "-o", "a4.fax", "--convert", "one.fax", "b4.fax"});
    ASSERT_EQ(r.status, plyfax::exit_ok) << r.err;
    EXPECT_TRUE(get("a4.fax") == header(false) + data("one.fax") + data("b4.fax"));
}

// At a terminal, a join that takes more than a second shows the sources and bytes done on
// standard error, and erases that line at the end; elsewhere it shows nothing.
TEST_F(PlyfaxJoin, ProgressIsShownAtATerminalOnly) {
    // Fine pages coded again at Normal take a while; the tool is stopped for more than a
    // second in the middle, so that the join takes longer than that on any machine.
    std::string fine = header(true);
    const std::string pages = page_data(0) + page_data(1) + page_data(2);
    while (fine.size() < (16u << 20)) {
        fine += pages;
    }
    put("big-fine.fax", fine);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        ::close(master);
        ::dup2(slave, STDERR_FILENO);
        if (::chdir(dir.path().c_str()) != 0) {
            ::_exit(126);
        }
        ::execl(PLYFAX_PATH, PLYFAX_PATH, "join", "-o", "out.fax", "--convert", "one.fax",
                "big-fine.fax", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    // Stopped once it writes: the output's temporary file is there.
    for (int i = 0; i < 5000 && !writing("out.fax"); ++i) {
        ::usleep(1000);
    }
    ::kill(tool, SIGSTOP);
    ::usleep(1100000);
    ::kill(tool, SIGCONT);
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the tool has closed the terminal
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int ws = 0;
    ::waitpid(tool, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == plyfax::exit_ok) << shown;
    EXPECT_TRUE(contains(shown, "\rplyfax join: 1 of 2 sources, ") ||
                contains(shown, "\rplyfax join: 0 of 2 sources, "))
        << shown;
    EXPECT_TRUE(contains(shown, " of 16.0 MiB\033[K")) << shown;
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
    // The same join with standard error in a file: nothing at all.
    const ToolRun r = plyfax({"join", "-o", "out.fax", "--force", "--convert", "one.fax",
                              "big-fine.fax"});
    EXPECT_EQ(r.status, plyfax::exit_ok);
    EXPECT_EQ(r.err, "");
}

}  // namespace
