// Split: the names of the pages' files, each file the header and one page byte for byte, and
// a failed output that takes the run's new files with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "plyfax/io/input.h"
#include "plyfax/pages/pages.h"
#include "plyfax/pages/split.h"
#include "plyfax_fax_fixtures.h"

namespace {

using namespace plyfax_fixtures;
using plyfax_test::read_file;
using plyfax_test::TempDir;
using plyfax_test::write_file;

TEST(PlyfaxSplit, PrefixIsTheInputWithoutItsExtension) {
    struct Case {
        const char* input;
        const char* prefix;
    };
    const Case cases[] = {
        {"a.fax", "a"},           {"dir/a.fax", "dir/a"}, {"a", "a"},
        {"a.b.fax", "a.b"},       {"dir.d/a", "dir.d/a"}, {".fax", ".fax"},
        {"dir/.fax", "dir/.fax"}, {"/x/y.FAX", "/x/y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plyfax::split_prefix(c.input), c.prefix) << c.input;
    }
}

TEST(PlyfaxSplit, NamesHaveAtLeastThreeDigits) {
    EXPECT_EQ(plyfax::split_names("p", 2), (std::vector<std::string>{"p-001.fax", "p-002.fax"}));
    EXPECT_EQ(plyfax::split_names("p", 999).back(), "p-999.fax");
    const std::vector<std::string> many = plyfax::split_names("d/p", 1000);
    EXPECT_EQ(many.front(), "d/p-0001.fax");
    EXPECT_EQ(many.back(), "d/p-1000.fax");
    EXPECT_TRUE(plyfax::split_names("p", 0).empty());
}

class PlyfaxSplitFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> rows = encode_rows(page(1));
        rows[2] = pack({eol, white_mu_640, white_0});
        pages_ = {encode_page(page(0)) + rtc, join(rows) + rtc,
                  encode_page(page(2)).substr(0, 700)};  // the last page unfinished
        file_ = header(true) + pages_[0] + pages_[1] + pages_[2];
    }
    std::vector<std::string> pages_;
    std::string file_;
    TempDir dir_;
};

TEST_F(PlyfaxSplitFiles, EachFileIsTheHeaderAndOnePage) {
    MemoryFile in(file_);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    const std::vector<std::string> names = plyfax::split_names(dir_.file("out"), 3);
    plyfax::write_split(in.fd(), scan, names);
    EXPECT_EQ(dir_.entries(),
              (std::vector<std::string>{"out-001.fax", "out-002.fax", "out-003.fax"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read_file(names[i]), header(true) + pages_[i]) << i;
    }
    EXPECT_EQ(plyfax::existing_files(names), names);
    // A page file that is the input, by another name, is refused under its own name.
    ASSERT_EQ(::link(names[1].c_str(), dir_.file("in.fax").c_str()), 0);
    try {
        plyfax::refuse_outputs_that_are_inputs(names, {dir_.file("in.fax")});
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputError& e) {
        EXPECT_EQ(e.file(), names[1]);
    }
    plyfax::refuse_outputs_that_are_inputs({dir_.file("none")}, {dir_.file("in.fax")});
}

// A file cut after its pages were found is the input's failure, told as a changed file, and
// leaves none of the outputs.
TEST_F(PlyfaxSplitFiles, AnInputCutUnderTheSplitLeavesNoFile) {
    MemoryFile in(file_);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    ASSERT_EQ(::ftruncate(in.fd(), static_cast<off_t>(file_.size() - 400)), 0);
    try {
        plyfax::write_split(in.fd(), scan, plyfax::split_names(dir_.file("out"), 3));
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputError& e) {
        ADD_FAILURE() << "told as the output's: " << e.what();
    } catch (const plyfax::ToolError& e) {
        EXPECT_STREQ(e.what(), "the file changed while it was read");
    }
    EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(PlyfaxSplitFiles, FailedOutputRemovesTheRunsNewFiles) {
    MemoryFile in(file_);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    // The first target exists, the second is new, the third cannot be made: the files appear
    // only together, so the first keeps its old bytes and the second is never seen.
    write_file(dir_.file("a.fax"), "old");
    const std::vector<std::string> names = {dir_.file("a.fax"), dir_.file("b.fax"),
                                            dir_.file("missing/c.fax")};
    try {
        plyfax::write_split(in.fd(), scan, names);
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputError& e) {
        EXPECT_EQ(e.file(), names[2]);
    }
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"a.fax"}));
    EXPECT_EQ(read_file(dir_.file("a.fax")), "old");
}

// Many files are written on several threads: a failure still names the first file that
// failed, and the run's new files go, whichever thread made them.
TEST_F(PlyfaxSplitFiles, FailureAmongManyFilesNamesTheFirstAndRemovesTheNewOnes) {
    std::string many = header(true);
    for (int i = 0; i < 60; ++i) {
        many += pages_[static_cast<std::size_t>(i % 2)];
    }
    MemoryFile in(many);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    ASSERT_EQ(scan.pages.size(), 60u);
    std::vector<std::string> names = plyfax::split_names(dir_.file("p"), 60);
    write_file(names[0], "old");
    names[37] = dir_.file("missing/p-038.fax");
    names[45] = dir_.file("missing/p-046.fax");
    try {
        plyfax::write_split(in.fd(), scan, names);
        ADD_FAILURE() << "accepted";
    } catch (const plyfax::OutputError& e) {
        EXPECT_EQ(e.file(), names[37]);
    }
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"p-001.fax"}));
    EXPECT_EQ(read_file(names[0]), "old");

    names[37] = dir_.file("p-038.fax");
    names[45] = dir_.file("p-046.fax");
    plyfax::write_split(in.fd(), scan, names);
    EXPECT_EQ(dir_.entries().size(), 60u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read_file(names[i]), header(true) + pages_[i % 2]) << i;
    }
}

// Pages written ahead of the index: each page but the last is written under a temporary name
// as soon as the page after it is found, and write_split takes those files as they are (the
// same files, renamed) when they hold the pages as the whole index has them, and writes the
// others itself. Drafts that no split takes, as when the split is refused, leave nothing.
TEST_F(PlyfaxSplitFiles, PagesWrittenAheadAreTakenAsTheyAre) {
    MemoryFile in(file_);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    ASSERT_EQ(scan.pages.size(), 3u);
    const std::vector<std::string> names = plyfax::split_names(dir_.file("out"), 3);
    auto inode = [](const std::string& path) {
        struct stat st = {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    for (const bool as_indexed : {true, false}) {
        SCOPED_TRACE(as_indexed);
        std::vector<ino_t> ahead;
        {
            // Started at once, and helped by another thread, as the walk's workers help.
            plyfax::SplitDrafts drafts(in.fd(), dir_.file("out"), false, !as_indexed);
            // A walk that went otherwise than the index: its first page a byte shorter.
            std::vector<plyfax::PageSummary> walked = scan.pages;
            walked[0].end -= as_indexed ? 0 : 1;
            for (const plyfax::PageSummary& p : walked) {
                drafts.found(p);
            }
            std::thread helper([&drafts] { drafts.help(); });
            helper.join();
            drafts.finish();
            for (const std::string& e : dir_.entries()) {
                EXPECT_EQ(e.rfind(".out-00", 0), 0u) << e;  // hidden, beside the outputs
                ahead.push_back(inode(dir_.file(e)));
            }
            EXPECT_EQ(ahead.size(), 2u);
            plyfax::write_split(in.fd(), scan, names, &drafts);
        }
        EXPECT_EQ(dir_.entries(),
                  (std::vector<std::string>{"out-001.fax", "out-002.fax", "out-003.fax"}));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(read_file(names[i]), header(true) + pages_[i]) << i;
            const bool taken =
                std::find(ahead.begin(), ahead.end(), inode(names[i])) != ahead.end();
            EXPECT_EQ(taken, i == 1 || (i == 0 && as_indexed)) << i;
            ::unlink(names[i].c_str());
        }
    }
    // Refused after the drafts were written; and none written when the first page's file is
    // there, which refuses the split unless it replaces files.
    for (const bool taken_name : {false, true}) {
        if (taken_name) {
            write_file(names[0], "old");
        }
        const std::vector<std::string> before = dir_.entries();
        {
            plyfax::SplitDrafts drafts(in.fd(), dir_.file("out"), false);
            for (const plyfax::PageSummary& p : scan.pages) {
                drafts.found(p);
            }
            drafts.finish();
            EXPECT_EQ(dir_.entries().size(), before.size() + (taken_name ? 0 : 2));
        }
        EXPECT_EQ(dir_.entries(), before);
    }
}

// The names looked at on the walk's threads are what split would find looking at them now,
// and names other than those of the pages found are looked at anew.
TEST_F(PlyfaxSplitFiles, NamesLookedAtOnSeveralThreadsAreWhatIsThere) {
    MemoryFile in(file_);
    const plyfax::FaxScan scan = plyfax::scan_fax(in.stream(), nullptr);
    ASSERT_EQ(scan.pages.size(), 3u);
    const std::vector<std::string> names = plyfax::split_names(dir_.file("out"), 3);
    write_file(names[1], "old");
    ASSERT_EQ(::symlink("nowhere", names[2].c_str()), 0);
    plyfax::SplitDrafts drafts(in.fd(), dir_.file("out"), true);
    for (const plyfax::PageSummary& p : scan.pages) {
        drafts.found(p);
    }
    drafts.all_found();
    std::vector<std::thread> lookers;
    for (int t = 0; t < 3; ++t) {
        lookers.emplace_back([&drafts] { drafts.look_at_names(); });
    }
    for (std::thread& t : lookers) {
        t.join();
    }
    drafts.finish();
    for (const long pages : {3L, 4L}) {
        SCOPED_TRACE(pages);
        const std::vector<std::string> asked = plyfax::split_names(dir_.file("out"), pages);
        std::vector<struct stat> seen;
        std::vector<struct stat> now;
        EXPECT_EQ(drafts.existing(asked, &seen), plyfax::existing_files(asked, &now));
        ASSERT_EQ(seen.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(seen[i].st_mode, now[i].st_mode) << i;
            EXPECT_EQ(seen[i].st_ino, now[i].st_ino) << i;
        }
    }
}

}  // namespace
