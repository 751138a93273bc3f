// The expansion of one argument in temporary directory trees: the last-component and directory
// cases, their order, hidden and system entries, case, the tilde, quotes, the fall-back, many
// results, deep paths and the illegal-pattern exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dos/find.h"
#include "dos/names.h"
#include "tests/support/run_tool.h"
#include "wargs/expansion.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;
using Texts = std::vector<std::string>;

std::string lowered(std::string s) {
    normalizeName(s.data());
    return s;
}

// Every test runs inside a fresh directory, with HOME as it found it restored afterwards.
class WargsExpansionTest : public testing::Test {
  protected:
    TempDir dir;
    std::string old_cwd;
    std::optional<std::string> old_home;

    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        old_cwd = buffer;
        if (const char* home = std::getenv("HOME")) {
            old_home = home;
        }
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
        if (old_home) {
            ::setenv("HOME", old_home->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    static void file(const std::string& name) { write_file(name, "x"); }
    static void subdir(const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0755), 0); }
    static void fifo(const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }
    static void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
    }
    static void socket_at(const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, name.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    // The texts of one argument, read back as the start-up rewrite reads them.
    static Texts expand(const char* argument, int directories = wargvMatchDirectories) {
        auto* expansion = new wargvExpansion(argument, directories);
        Texts texts;
        std::vector<const char*> owned;
        for (const char* t = expansion->currentText(); t != nullptr; t = expansion->currentText()) {
            texts.push_back(t);
            owned.push_back(t);
            EXPECT_STREQ(expansion->nextText(), t);
        }
        EXPECT_EQ(expansion->nextText(), nullptr);
        delete expansion;
        // The texts outlive the expansion; their reader releases them.
        for (std::size_t i = 0; i < owned.size(); ++i) {
            EXPECT_EQ(owned[i], texts[i]);
            std::free(const_cast<char*>(owned[i]));
        }
        return texts;
    }
};

TEST_F(WargsExpansionTest, OneDirectory) {
    for (const char* name : {"PAGE2.FAX", "PAGE1.FAX", "NOTE.TXT", "Mixed.Fax", "noext", "A1.FAX",
                             "-x", "page[1].fax", ".hidden.fax"}) {
        file(name);
    }
    subdir("Sub1");
    subdir(".hdir");
    fifo("fifo.fax");
    socket_at("sock.fax");
    link("nowhere", "dangling.fax");
    link("PAGE1.FAX", "linked.fax");

    struct Case {
        const char* argument;
        Texts texts;
        int directories = wargvMatchDirectories;
    };
    const Case cases[] = {
        // ---- a wildcard in the last component: files and directories, sorted ----
        {"*.fax", {"a1.fax", "linked.fax", "mixed.fax", "page1.fax", "page2.fax", "page[1].fax"}},
        {"*.FAX", {"a1.fax", "linked.fax", "mixed.fax", "page1.fax", "page2.fax", "page[1].fax"}},
        {"page?.fax", {"page1.fax", "page2.fax"}},
        {"PAGE[^1].*", {"page2.fax"}},
        {"page\\[1].fax", {"page/[1].fax"}},  // the backslash separates: no directory "page"
        {"*",
         {"-x", "a1.fax", "linked.fax", "mixed.fax", "noext", "note.txt", "page1.fax", "page2.fax",
          "page[1].fax", "sub1"}},
        {"*",
         {"-x", "a1.fax", "linked.fax", "mixed.fax", "noext", "note.txt", "page1.fax", "page2.fax",
          "page[1].fax"},
         0},
        {"*.*",  // names without a dot do not match
         {"a1.fax", "linked.fax", "mixed.fax", "note.txt", "page1.fax", "page2.fax",
          "page[1].fax"}},
        {"./*.TXT", {"./note.txt"}},
        {"A{1,2}.FAX", {"a1.fax"}},
        {"-?", {"-x"}},
        // ---- the fall-back: nothing matches ----
        {"*.xyz", {"*.xyz"}},
        {"B{1}.FAX", {"b{1}.fax"}},
        {"-[?]", {"-[?]"}},
        {"missing/*.fax", {"missing/*.fax"}},
        // ---- no wildcard: one text, never looked up ----
        {"OUT.FAX", {"out.fax"}},
        {"C:\\Fax\\Page1.FAX", {"c:/fax/page1.fax"}},
        {"", {""}},
        // ---- quoted: one text, quotes and all ----
        {"'*.FAX'", {"'*.fax'"}},
        {"\"*.fax\"", {"\"*.fax\""}},
        {"'~", {"'~"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(expand(c.argument, c.directories), c.texts);
    }
}

TEST_F(WargsExpansionTest, LastComponentSortedAcrossDirectories) {
    for (const char* d : {"sub2", "Sub10", "sub1", "other"}) {
        subdir(d);
    }
    for (const char* f : {"sub2/b.fax", "sub2/A.FAX", "Sub10/a.fax", "sub1/B.fax", "sub1/a.fax",
                          "sub1/c.txt", "other/a.fax"}) {
        file(f);
    }
    EXPECT_EQ(expand("sub*/*.fax"),
              (Texts{"sub1/a.fax", "sub1/b.fax", "sub10/a.fax", "sub2/a.fax", "sub2/b.fax"}));
    EXPECT_EQ(expand("SUB?/[ab]*"),
              (Texts{"sub1/a.fax", "sub1/b.fax", "sub2/a.fax", "sub2/b.fax"}));
    EXPECT_EQ(expand("*/*/*.fax"), (Texts{"*/*/*.fax"}));
}

// With a plain last component, the texts come in the order of the directory search, and a
// plain path counts whatever kind of entry it names, hidden and system ones included.
TEST_F(WargsExpansionTest, PlainLastComponentInSearchOrder) {
    for (const char* d : {"sub3", "sub1", "sub4", "sub2", "sub5", ".sub6"}) {
        subdir(d);
    }
    file("sub1/x.fax");
    file("sub2/X.FAX");
    subdir("sub3/x.fax");
    fifo("sub4/x.fax");
    file(".sub6/x.fax");  // its directory is hidden: never searched

    Texts expected;
    dos::FindRecord record;
    for (bool ok = dos::find_first("*.*", wargvEntriesMask, record); ok;
         ok = dos::find_next(record)) {
        std::string name = lowered(record.name());
        if (name != "sub5" && name.rfind("sub", 0) == 0) {
            expected.push_back(name + "/x.fax");
        }
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(expand("sub*/x.fax"), expected);
    EXPECT_EQ(expand("sub*/none.fax"), (Texts{"sub*/none.fax"}));
    EXPECT_EQ(expand("sub[3]/"), (Texts{"sub3/"}));
}

TEST_F(WargsExpansionTest, HiddenAndSystemEntriesNeverMatchAPattern) {
    subdir("d");
    file("d/.dot.fax");
    fifo("d/pipe.fax");
    socket_at("d/sock.fax");
    link("gone", "d/dangling.fax");
    link("loop.fax", "d/loop.fax");
    EXPECT_EQ(expand("d/*.fax"), (Texts{"d/*.fax"}));
    EXPECT_EQ(expand("d/.*"), (Texts{"d/.*"}));
    EXPECT_EQ(expand("/dev/nul?"), (Texts{"/dev/nul?"}));  // a device
}

// A file found as Page1.FAX is kept as page1.fax, and opens under that name.
TEST_F(WargsExpansionTest, MixedCaseNamesAreFoundAndOpen) {
    subdir("Fax");
    write_file("Fax/Page1.FAX", "one");
    Texts texts = expand("FAX/p*.fax");
    ASSERT_EQ(texts, (Texts{"fax/page1.fax"}));
    std::FILE* f = dos::open_stream(texts[0], "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(std::fread(buffer, 1, 3, f), 3u);
    EXPECT_STREQ(buffer, "one");
    std::fclose(f);
}

TEST_F(WargsExpansionTest, Tilde) {
    subdir("Home");
    subdir("Home/in");
    file("Home/in/b.fax");
    file("Home/in/a.fax");
    const std::string home = dir.path() + "/Home";
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(expand("~/in/*.fax"),
              (Texts{lowered(home) + "/in/a.fax", lowered(home) + "/in/b.fax"}));
    EXPECT_EQ(expand("~"), (Texts{lowered(home)}));
    EXPECT_EQ(expand("x~"), (Texts{"x~"}));  // only a leading tilde counts
    ::setenv("HOME", "C:\\USER", 1);
    EXPECT_EQ(expand("~x.fax"), (Texts{"c:/userx.fax"}));  // no separator put between
    EXPECT_STREQ(wargvExpansion::homeDirectory(), "C:\\USER");
    ::unsetenv("HOME");
    EXPECT_STREQ(wargvExpansion::homeDirectory(), "");
    EXPECT_EQ(expand("~"), (Texts{""}));
    EXPECT_EQ(expand("~/in/*.fax"), (Texts{"/in/*.fax"}));
    EXPECT_STREQ(wargvExpansion::expandTilde("~/a"), "/a");
}

// HOME names a directory; wildcard bytes in its value are no pattern.
TEST_F(WargsExpansionTest, HomeIsNeverAPattern) {
    subdir("Ho[me");
    subdir("Ho[me/in");
    file("Ho[me/in/a.fax");
    subdir("Hoxme");
    const std::string home = dir.path() + "/Ho[me";
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(expand("~/in/*.fax"), (Texts{lowered(home) + "/in/a.fax"}));
    EXPECT_EQ(expand("~"), (Texts{lowered(home)}));
    ::setenv("HOME", (dir.path() + "/Ho?me").c_str(), 1);
    EXPECT_EQ(expand("~"), (Texts{lowered(dir.path()) + "/ho?me"}));
}

TEST_F(WargsExpansionTest, LastComponent) {
    struct Case {
        const char* text;
        const char* last;
    };
    const Case cases[] = {
        {"a/b/c", "c"},
        {"c:x", "x"},
        {"a\\b", "b"},
        {"plain", "plain"},
        {"dir/", ""},
        {"", ""},
        {"\x95\x5C"
         "b",
         "b"},  // a plain byte scan
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(wargvExpansion::lastComponent(c.text), c.last);
    }
}

TEST_F(WargsExpansionTest, MoreThan256Results) {
    Texts expected;
    for (int i = 0; i < 600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%04d.FAX", 599 - i);
        file(name);
        std::snprintf(name, sizeof name, "p%04d.fax", i);
        expected.push_back(name);
    }
    EXPECT_EQ(expand("*.fax"), expected);
}

// A directory whose name holds wildcard bytes is taken as the name it is once found.
TEST_F(WargsExpansionTest, FoundNamesAreNeverPatterns) {
    subdir("a[1");
    subdir("b{x}");
    file("a[1/x.fax");
    file("b{x}/x.fax");
    EXPECT_EQ(expand("*/x.fax").size(), 2u);
    EXPECT_EQ(expand("*/*.fax"), (Texts{"a[1/x.fax", "b{x}/x.fax"}));
}

// One level per wildcard directory component, however many there are.
TEST_F(WargsExpansionTest, DeepWildcardPathNeedsNoStack) {
    constexpr int depth = 1000;
    std::string path = ".";
    std::string pattern = ".";
    for (int i = 0; i < depth; ++i) {
        path += "/d";
        pattern += "/*";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    file(path + "/x.fax");
    EXPECT_EQ(expand((pattern + "/x.fax").c_str()), (Texts{path + "/x.fax"}));
    EXPECT_EQ(expand((pattern + "/*.FAX").c_str()), (Texts{path + "/x.fax"}));
}

TEST_F(WargsExpansionTest, IllegalPatternEndsTheProgram) {
    struct Case {
        const char* argument;
        const char* message;
    };
    const Case cases[] = {
        {"ab[c", "^Illegal regular expression in AB\\[C\n$"},
        {"x[/*.fax", "^Illegal regular expression in X\\[\n$"},
        {"sub/{a,b", "^Illegal regular expression in SUB/\\{A,B\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EXIT(expand(c.argument), testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
