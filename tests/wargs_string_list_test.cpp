// The string list of the argument expansion: normalising and upper-casing (Shift-JIS aware),
// the array's growth in steps of 128, its sort order and the iterator's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "wargs/messages.h"
#include "wargs/string_list.h"

namespace {

// Checks the in-place name rewrites, then the element, array and iterator that use them. A
// RewriteCase pairs one byte string with the result expected from each rewrite. The array holds
// plain pointers, so the tests keep the elements alive beside it while it is read. Reading the
// iterator past its end exits the process, so loops stop on index and count, and the end itself is
// tested in a child process.
struct RewriteCase {
    const char* name;
    std::string input;
    std::string normalised;
    std::string upcased;
};

// A lead byte claims the byte after it, and neither rewrite changes that second byte. In E0 'A'
// 'a' the A belongs to the pair, so normalising leaves it and upper-casing changes only the final
// a.
TEST(WargsStringList, RewritesStepOverDoubleByteCharacters) {
    // Literals are split where an A follows a hex escape, because A is a hex digit and the escape
    // would take it in.
    const RewriteCase cases[] = {
        // ---- ASCII ----
        {"DOS path", "C:\\FAX\\Page1.FAX", "c:/fax/page1.fax", "C:\\FAX\\PAGE1.FAX"},
        {"already normal", "a/b.fax", "a/b.fax", "A/B.FAX"},
        {"empty", "", "", ""},
        {"letters only are folded", "@[`{Az}", "@[`{az}", "@[`{AZ}"},
        // ---- Shift-JIS ----
        {"second byte 0x5C is no backslash", "\x95\x5C\\x", "\x95\x5C/x", "\x95\x5C\\X"},
        {"second byte in the letter range stays", "\x82\x61\x82\x41", "\x82\x61\x82\x41",
         "\x82\x61\x82\x41"},
        {"pair then letter",
         "\x81\x81"
         "A",
         "\x81\x81"
         "a",
         "\x81\x81"
         "A"},
        {"half-width katakana are single bytes", "\xB1\xB2Z", "\xB1\xB2z", "\xB1\xB2Z"},
        {"byte 0x80 is no lead byte",
         "\x80"
         "A",
         "\x80"
         "a",
         "\x80"
         "A"},
        {"lone lead byte at the end", "A\x95", "a\x95", "A\x95"},
        {"lead byte E0 takes a letter",
         "\xE0"
         "Aa",
         "\xE0"
         "Aa",
         "\xE0"
         "AA"},
    };
    for (const RewriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string n = c.input;
        // The rewrite works inside the buffer and n keeps its size, so comparing whole strings
        // would also show a terminator written too early.
        normalizeName(n.data());
        EXPECT_EQ(n, c.normalised);
        std::string u = c.input;
        EXPECT_EQ(upcaseName(u.data()), u.data());
        EXPECT_EQ(u, c.upcased);
    }
}

TEST(WargsStringList, ElementIsANormalisedCopyOfExactSize) {
    std::string source = "SUB\\Page1.FAX";
    wargvString element(source.c_str());
    EXPECT_STREQ(element.text, "sub/page1.fax");
    EXPECT_EQ(source, "SUB\\Page1.FAX");  // the source is not touched
}

TEST(WargsStringList, ArrayGrowsBy128AndKeepsItsElements) {
    wargvSArray array;
    EXPECT_EQ(array.capacity, 128u);
    std::vector<std::unique_ptr<wargvString>> elements;
    struct Step {
        std::size_t adds_so_far;
        std::size_t capacity;
    };
    // After n adds, the capacity: 128 holds the first 128, the 129th and the 257th grow it.
    const Step steps[] = {{1, 128}, {128, 128}, {129, 256}, {256, 256}, {257, 384}, {1000, 1024}};
    for (const Step& s : steps) {
        // The steps share one array and only top it up: the step for 129 adds a single element to
        // the 128 already there.
        while (array.count < s.adds_so_far) {
            elements.push_back(
                std::make_unique<wargvString>(std::to_string(elements.size()).c_str()));
            EXPECT_EQ(array.add(elements.back().get()), elements.back().get());
        }
        SCOPED_TRACE(s.adds_so_far);
        EXPECT_EQ(array.capacity, s.capacity);
    }
    for (std::size_t i = 0; i < array.count; ++i) {
        ASSERT_EQ(array.items[i], elements[i].get());
    }
}

std::vector<std::string> sorted(const std::vector<std::string>& texts) {
    std::vector<std::unique_ptr<wargvString>> elements;
    wargvSArray array;
    for (const std::string& t : texts) {
        elements.push_back(std::make_unique<wargvString>(t.c_str()));
        array.add(elements.back().get());
    }
    array.sort();
    std::vector<std::string> out;
    wargvSArrayIterator it(array);
    // next() at the end would exit the program, so the bounds are checked first; an empty array
    // skips the loop.
    while (it.index < it.count) {
        out.push_back(it.next()->text);
    }
    return out;
}

TEST(WargsStringList, SortsByUnsignedBytes) {
    // '.' is 0x2E and '/' is 0x2F, so a.fax comes before a/x.fax.
    EXPECT_EQ(sorted({"b.fax", "a/x.fax", "a.fax"}),
              (std::vector<std::string>{"a.fax", "a/x.fax", "b.fax"}));
    // Bytes from 0x80 up sort after ASCII; a prefix sorts first.
    EXPECT_EQ(sorted({"a\x82\xa0", "az", "a", "\xb1"}),
              (std::vector<std::string>{"a", "az", "a\x82\xa0", "\xb1"}));
    EXPECT_EQ(sorted({}), std::vector<std::string>{});
}

TEST(WargsStringList, SortOfMoreThan256Texts) {
    std::vector<std::string> texts;
    for (int i = 999; i >= 0; --i) {
        texts.push_back("p" + std::to_string(i));
    }
    std::vector<std::string> expected = texts;
    // std::string also compares bytes as unsigned, so the order is the same: p10 comes before p2.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted(texts), expected);
}

TEST(WargsStringList, IteratorReadsInOrderThenFailsAtTheEnd) {
    wargvString a("A"), b("B");
    wargvSArray array;
    array.add(&a);
    array.add(&b);
    wargvSArrayIterator it(array);
    // current() does not advance, so next() then returns the same element.
    EXPECT_EQ(it.current(), &a);
    EXPECT_EQ(it.next(), &a);
    EXPECT_EQ(it.next(), &b);
    EXPECT_EQ(it.index, 2u);
    EXPECT_EXIT(it.current(), testing::ExitedWithCode(1),
                "^wargvSArrayIterator::current\\(\\) no more element\\.\n$");
}

TEST(WargsStringList, IteratorOverAnEmptyArrayFails) {
    wargvSArray array;
    wargvSArrayIterator it(array);
    EXPECT_EXIT(it.next(), testing::ExitedWithCode(1), "no more element");
}

}  // namespace
