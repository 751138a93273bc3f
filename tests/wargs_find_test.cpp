// The platform's directory search with the DOS view of names and attributes, and the DOS path
// split and merge, in temporary directory trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/dospath.h"
#include "dos/find.h"
#include "tests/support/run_tool.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// ---- Split and merge ----

TEST(DosPath, SplitTakesDriveAndDirectoryWhole) {
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
    };
    const std::string long_dir = std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
    const Case cases[] = {
        {"C:\\FAX\\*.FAX", "C:", "\\FAX\\"},
        {"*.fax", "", ""},
        {"sub/x/*.fax", "", "sub/x/"},
        {"/abs/*.fax", "", "/abs/"},
        {"  a:b*", "a:", ""},
        {"a\\b/c", "", "a\\b/"},
        {"\x95\x5C*.fax", "", ""},  // 0x5C as a second byte is no separator
        {"d\\\x95\x5C\\x", "", "d\\\x95\x5C\\"},
        {"x:", "x:", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dos::PathSplit s = dos::split_path(c.path);
        EXPECT_EQ(s.drive, c.drive);
        EXPECT_EQ(s.directory, c.directory);
    }
    // Nothing is cut to DOS lengths.
    dos::PathSplit s = dos::split_path((long_dir + "*.fax").c_str());
    EXPECT_EQ(s.directory, long_dir);
}

TEST(DosPath, MergeAddsSeparatorAndDot) {
    struct Case {
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
        const char* path;
    };
    const Case cases[] = {
        {"C:", "\\FAX\\", "*", ".*", "C:\\FAX\\*.*"},
        {"", "", "*", ".*", "*.*"},
        {"", "sub/", "PAGE1.FAX", "", "sub/PAGE1.FAX"},
        {"", "sub", "X", "", "sub\\X"},
        {"", "d\x95\x5C", "X", "", "d\x95\x5C\\X"},  // a second byte 0x5C does not count
        {"c", "", "n", "fax", "c:n.fax"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dos::merge_path(c.drive, c.directory, c.name, c.extension), c.path);
    }
}

// ---- Directory search ----

class DosFindTest : public testing::Test {
  protected:
    TempDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    void file(const std::string& name) { write_file(path(name), "x"); }
    void subdir(const std::string& name) { ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0); }
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0);
    }
    void socket_at(const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string p = path(name);
        ASSERT_LT(p.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    // Every entry a search yields, by name, with its attribute byte.
    static std::map<std::string, int> search(const std::string& pattern, std::uint16_t mask) {
        std::map<std::string, int> found;
        dos::FindRecord record;
        for (bool ok = dos::find_first(pattern, mask, record); ok; ok = dos::find_next(record)) {
            EXPECT_EQ(found.count(record.name()), 0u) << record.name();
            found[record.name()] = record.attributes();
        }
        return found;
    }
};

TEST_F(DosFindTest, NamesUpperCasedAndKindsAsDosShowsThem) {
    file("Page1.fax");
    file("\x82\x61x.fax");  // the second byte 0x61 of the pair is no letter
    subdir("Sub");
    file("Sub/inner");
    link("Sub", "ToDir");
    link("Page1.fax", "ToFile");
    link("nowhere", "Dangling");
    link("Loop", "Loop");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    socket_at("sock");
    file(".hidden");
    subdir(".hdir");

    const int d = dos::attr_directory, h = dos::attr_hidden, s = dos::attr_system;
    std::map<std::string, int> all = search(dir.path() + "/*.*", 0xFFFF);
    for (auto& [name, attributes] : all) {
        attributes &= ~dos::attr_read_only;  // examined on its own below
    }
    const std::map<std::string, int> expected = {
        {".", d | h}, {"..", d | h},  {"PAGE1.FAX", 0}, {"\x82\x61X.FAX", 0}, {"SUB", d},
        {"TODIR", d}, {"TOFILE", 0},  {"DANGLING", s},  {"LOOP", s},          {"FIFO", s},
        {"SOCK", s},  {".HIDDEN", h}, {".HDIR", d | h},
    };
    EXPECT_EQ(all, expected);

    // The masks admit an entry when its hidden, system and directory bits are all in them.
    EXPECT_EQ(search(dir.path() + "/*.*", 0xFFE1),
              (std::map<std::string, int>{{"PAGE1.FAX", all["PAGE1.FAX"]},
                                          {"\x82\x61X.FAX", all["\x82\x61X.FAX"]},
                                          {"TOFILE", all["TOFILE"]}}));
    std::map<std::string, int> with_dirs = search(dir.path() + "/*", 0xFFF1);
    EXPECT_EQ(with_dirs.size(), 5u);
    EXPECT_EQ(with_dirs.count("SUB"), 1u);
    EXPECT_EQ(with_dirs.count("TODIR"), 1u);
}

TEST_F(DosFindTest, ReadOnlyIsNotWritableByTheUser) {
    file("ro");
    file("rw");
    ASSERT_EQ(::chmod(path("ro").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(path("rw").c_str(), 0666), 0);
    // Root may write anything, so as root the search runs as an unprivileged user.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    const std::string pattern = dir.path() + "/*";
    const std::string ro_path = dir.path() + "/RO";
    using Found = std::map<std::string, int>;
    const Found expected = {{"RO", dos::attr_read_only}, {"RW", 0}};
    auto search_as_user = [&] {
        if (as_root && ::seteuid(65534) != 0) {
            std::_Exit(2);  // no leak check at exit: it cannot run as another user
        }
        dos::FindRecord record;
        Found all;
        for (bool ok = dos::find_first(pattern, 0xFFE1, record); ok; ok = dos::find_next(record)) {
            all[record.name()] = record.attributes();
        }
        // A search for the plain name examines the entry the same way.
        bool plain =
            dos::find_first(ro_path, 0xFFFF, record) && record.attributes() == dos::attr_read_only;
        std::_Exit(all == expected && plain ? 0 : 1);
    };
    EXPECT_EXIT(search_as_user(), testing::ExitedWithCode(0), "");
}

TEST_F(DosFindTest, DosWildcardsAndPlainNamesWithoutRegardToCase) {
    subdir("Fax");
    file("Fax/Page1.FAX");
    file("Fax/page2.fax");
    file("Fax/note.txt");
    file("Fax/.hidden");
    struct Case {
        std::string pattern;
        std::uint16_t mask;
        std::vector<std::string> names;
    };
    const std::string base = dir.path() + "/";
    const Case cases[] = {
        {base + "FAX/P*.FAX", 0xFFF1, {"PAGE1.FAX", "PAGE2.FAX"}},
        {base + "fax\\?age1.*", 0xFFF1, {"PAGE1.FAX"}},
        {base + "fax/*.TXT", 0xFFF1, {"NOTE.TXT"}},
        {base + "fax/page1.fax", 0xFFFF, {"PAGE1.FAX"}},
        {base + "FAX\\PAGE2.FAX", 0xFFFF, {"PAGE2.FAX"}},
        {base + "fax/.hidden", 0xFFFF, {".HIDDEN"}},
        {base + "fax/.hidden", 0xFFF1, {}},  // a hidden entry needs the hidden bit
        {base + "fax", 0xFFE1, {}},          // a directory needs the directory bit
        {base + "fax/", 0xFFFF, {"FAX"}},    // a trailing separator names a directory
        {base + "fax/page1.fax/", 0xFFFF, {}},
        {base + "fax/missing", 0xFFFF, {}},
        {base + "missing/*.*", 0xFFFF, {}},
        {"", 0xFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> names;
        for (auto& entry : search(c.pattern, c.mask)) {
            names.push_back(entry.first);
        }
        EXPECT_EQ(names, c.names);
    }
}

// Each record carries its own position, so an outer search goes on correctly after inner ones.
TEST_F(DosFindTest, NestedSearchesKeepTheirOwnState) {
    subdir("a");
    subdir("b");
    for (const char* name : {"a/1", "a/2", "a/3", "b/x", "b/y"}) {
        file(name);
    }
    std::vector<std::string> seen;
    dos::FindRecord outer;
    for (bool ok = dos::find_first(dir.path() + "/*", 0xFFF1, outer); ok;
         ok = dos::find_next(outer)) {
        std::string name = outer.name();
        dos::FindRecord inner;
        for (bool in = dos::find_first(dir.path() + "/" + name + "/*", 0xFFF1, inner); in;
             in = dos::find_next(inner)) {
            seen.push_back(name + "/" + inner.name());
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A/1", "A/2", "A/3", "B/X", "B/Y"}));
    EXPECT_FALSE(dos::find_next(outer));  // stays at its end
}

}  // namespace
