// The fixture of plyfax's black-box tests: the tools run as processes in a temporary directory,
// with three PBM pages to make fax data from.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyfax_process.h"

namespace plyfax_cli {

using plyfax_test::Bitmap;
using plyfax_test::read_file;
using plyfax_test::ToolRun;
using plyfax_test::write_file;

using plyfax_test::contains;
using plyfax_test::expect_same;

class PlyfaxCli : public ::testing::Test {
  protected:
    ToolRun plyfax(const std::vector<std::string>& args) {
        return plyfax_test::run(PLYFAX_PATH, args, dir.path());
    }
    ToolRun plyjoin(const std::vector<std::string>& args) {
        return plyfax_test::run(PLYJOIN_PATH, args, dir.path());
    }
    std::string file(const std::string& name) { return dir.file(name); }
    std::vector<Bitmap> topbm(const std::vector<std::string>& args) {
        ToolRun r = plyfax(args);
        EXPECT_EQ(r.status, plyfax::exit_ok) << r.err;
        return plyfax_test::parse_p4_stream(r.out);
    }
    // Three pages: a full-width one, a narrow one to be centred, and another full-width one.
    void make_pages() {
        write_file(file("two.pbm"), plyfax_test::to_p4(pages[0]) + plyfax_test::to_p4(pages[1]));
        write_file(file("plain.pbm"), plyfax_test::to_p1(pages[2]));
    }

    plyfax_test::TempDir dir;
    const std::vector<Bitmap> pages = {plyfax_test::draw_page(1728, 120, 11),
                                       plyfax_test::draw_page(1001, 60, 12),
                                       plyfax_test::draw_page(1728, 80, 13)};
};

}  // namespace plyfax_cli
