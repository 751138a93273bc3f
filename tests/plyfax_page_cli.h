// What the page commands' black-box tests share: a directory with a joined file of three pages
// (the second with bad lines) whose page bytes are known, and plyfax run in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyfax_fax_fixtures.h"
#include "plyfax_process.h"

namespace plyfax_page_cli {

using plyfax_test::contains;

class PageCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        pages = plyfax_fixtures::sample_pages();
        head = plyfax_fixtures::header(true);
        // Made the way an archive gets such a file: two files joined.
        plyfax_test::write_file(file("first.fax"), head + pages[0] + pages[1]);
        plyfax_test::write_file(file("second.fax"), head + pages[2]);
        const plyfax_test::ToolRun join = plyjoin({"joined", "first.fax", "second.fax"});
        ASSERT_EQ(join.status, plyfax::exit_ok) << join.err;
        joined = read("joined.fax");
        ASSERT_EQ(joined, head + pages[0] + pages[1] + pages[2]);
        // The same file with its last page cut inside a line.
        unfinished = head + pages[0] + pages[1] + pages[2].substr(0, 300);
        plyfax_test::write_file(file("cut.fax"), unfinished);
    }
    plyfax_test::ToolRun plyfax(const std::vector<std::string>& args,
                                const std::string& stdin_path = "/dev/null",
                                const std::string& stdout_path = "") {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path(), stdin_path, stdout_path);
    }
    plyfax_test::ToolRun plyjoin(const std::vector<std::string>& args) {
        return plyfax_test::run(PLYJOIN_PATH, args, dir.path());
    }
    plyfax_test::ToolRun shell(const std::string& script) {
        return plyfax_test::run("/bin/sh", {"-c", script}, dir.path());
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    std::string read(const std::string& name) const { return plyfax_test::read_file(file(name)); }

    plyfax_test::TempDir dir;
    std::vector<std::string> pages;  // each with its RTC
    std::string head;
    std::string joined;
    std::string unfinished;
};

}  // namespace plyfax_page_cli
