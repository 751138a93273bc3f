// How the joining tool finds a file without regard to case: the name as given wins whenever it
// exists, otherwise the first qualifying name in byte order, with directories resolved one
// component at a time; and the lookup stays right when the directory has changed since it was
// read, whether it was read for the lookup or handed over by the argument expansion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/find.h"
#include "dos/names.h"
#include "tests/support/run_tool.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class NamesTest : public testing::Test {
  protected:
    TempDir dir;
    std::string at(const std::string& name) const { return dir.file(name); }
    void file(const std::string& name) { write_file(at(name), name); }
    // What opening `name` for reading finds: the contents (each file holds its own name), or
    // "" when it does not open.
    std::string opened(const std::string& name) const {
        int fd = dos::open_handle(at(name), O_RDONLY);
        if (fd < 0) {
            return "";
        }
        ::close(fd);
        return read_file(at(name) == dos::resolve_path(at(name)) ? at(name)
                                                                 : dos::resolve_path(at(name)));
    }
};

TEST_F(NamesTest, TheNameAsGivenThenTheFirstInByteOrder) {
    ::mkdir(at("Sub").c_str(), 0755);
    file("Page.FAX");
    file("TWO.FAX");
    file("Two.fax");
    file("same.fax");
    file("SAME.FAX");
    file("Sub/Deep.Fax");
    ::symlink("nowhere", at("gone.fax").c_str());
    file("GONE.FAX");
    struct Case {
        const char* asked;
        const char* found;  // "" when nothing opens
    };
    const Case cases[] = {
        {"Page.FAX", "Page.FAX"},  // as given
        {"page.fax", "Page.FAX"},
        {"two.fax", "TWO.FAX"},    // the first in byte order
        {"same.fax", "same.fax"},  // as given, though another qualifies too
        {"sub/deep.fax", "Sub/Deep.Fax"},
        {"gone.fax", ""},  // a link that leads nowhere is still the name as given
        {"none.fax", ""},
        {"none/page.fax", ""},
    };
    // Several rounds: the first lookups in a directory scan its names, later ones use a table.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.asked);
            EXPECT_EQ(opened(c.asked), c.found);
        }
    }
    // A new file keeps the name given, inside the directory found without regard to case.
    EXPECT_EQ(dos::resolve_path(at("sub/new.fax"), true), at("Sub/new.fax"));
    EXPECT_EQ(dos::resolve_path(at("sub/deep.fax"), true), at("Sub/Deep.Fax"));
}

// A listing kept from an earlier read (here the expansion's search) must not hide a file made
// since, nor keep offering one that has gone.
TEST_F(NamesTest, ChangedDirectoryIsReadAgain) {
    for (int i = 0; i < 10; ++i) {
        file("OLD" + std::to_string(i) + ".FAX");
    }
    dos::FindRecord record;
    ASSERT_TRUE(dos::find_first(at("*.*"), 0, record));  // hands its listing over
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            std::string name = "OLD" + std::to_string(i) + ".FAX";
            EXPECT_EQ(opened("old" + std::to_string(i) + ".fax"), name);
        }
    }
    file("NEW.FAX");
    EXPECT_EQ(opened("new.fax"), "NEW.FAX");
    ::unlink(at("OLD3.FAX").c_str());
    EXPECT_EQ(opened("old3.fax"), "");
    file("Old3.fax");
    EXPECT_EQ(opened("old3.fax"), "Old3.fax");
}

}  // namespace
