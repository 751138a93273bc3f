// Page lists: every form of item, order and repeats kept, and each kind of bad list or page
// past the end refused with a message that names what was wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/pages/page_list.h"

namespace {

using plyfax::PageList;

// Parsing takes no page count, so an open range stays open until pages() is given one: "7-" with 9
// pages becomes 7, 8, 9, while "-2" starts at page 1. The result is a sequence, not a set, so
// "5-,-2,3" with 6 pages gives 5, 6, 1, 2, 3.
TEST(PlyfaxPageList, PagesInTheOrderGiven) {
    struct Case {
        const char* text;
        long page_count;
        std::vector<long> pages;
    };
    const Case cases[] = {
        // One item of each form
        {"3", 5, {3}},
        {"4-6", 6, {4, 5, 6}},
        {"7-", 9, {7, 8, 9}},
        {"-2", 5, {1, 2}},
        {"2-2", 2, {2}},
        {"1-", 1, {1}},
        {"007", 7, {7}},
        // Lists: order and repeats kept
        {"1,4-6", 6, {1, 4, 5, 6}},
        {"3,1", 3, {3, 1}},
        {"2,2,2", 2, {2, 2, 2}},
        {"5-,-2,3", 6, {5, 6, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PageList::parse(c.text).pages(c.page_count), c.pages);
    }
}

// These lists are wrong whatever the file holds, so parse() alone must throw, with no page count
// given.
TEST(PlyfaxPageList, BadListsAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* message;  // a part of the error text
    };
    const Case cases[] = {
        {"", "no pages in it"},
        {",", "an empty item"},
        {"1,,2", "an empty item"},
        {"1,", "an empty item"},
        {"0", "there is no page 0"},
        {"0-3", "there is no page 0"},
        {"-0", "there is no page 0"},
        {"000", "there is no page 0"},
        {"x", "'x' is not a page"},
        {"1,two", "'two' is not a page"},
        {"-", "'-' is not a page"},
        {"1-2-3", "'1-2-3' is not a page"},
        {" 1", "' 1' is not a page"},
        {"+1", "'+1' is not a page"},
        {"1.5", "'1.5' is not a page"},
        {"6-4", "the range 6-4 runs backwards (write 4-6"},
        {"1234567890", "page 1234567890 is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            PageList::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const plyfax::ToolError& e) {
            const std::string what = e.what();
            // rfind from position 0 can match only at the start, so 0 means the message begins
            // with the whole list as typed. For "1,two" the prefix quotes '1,two' and the reason
            // after it quotes only 'two'.
            EXPECT_EQ(what.rfind("bad page list '" + std::string(c.text) + "': ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

TEST(PlyfaxPageList, PagePastTheEndIsNamed) {
    struct Case {
        const char* text;
        long page_count;
        const char* message;
    };
    // A closed range past the end is named by its last page (2-5 of 3 pages: page 5), an open one
    // by its first. "1-" of an empty file is an error too, not an empty choice.
    const Case cases[] = {
        {"4", 3, "there is no page 4: the file has 3 pages"},
        {"1,2-5", 3, "there is no page 5"},
        {"7-", 5, "there is no page 7"},
        {"-2", 1, "there is no page 2: the file has 1 page"},
        {"1-", 0, "there is no page 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsed outside the try, so a refusal here cannot pass for the error expected from
        // pages().
        const PageList list = PageList::parse(c.text);
        try {
            list.pages(c.page_count);
            ADD_FAILURE() << "accepted";
        } catch (const plyfax::ToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(PlyfaxPageList, ContainsWithoutThePageCount) {
    const PageList list = PageList::parse("2,5-6,9-");
    std::vector<long> in;
    for (long page = 1; page <= 12; ++page) {
        if (list.contains(page)) {
            in.push_back(page);
        }
    }
    EXPECT_EQ(in, (std::vector<long>{2, 5, 6, 9, 10, 11, 12}));
    // 0 stands for no upper bound, which the open "9-" causes; without an open range it is the
    // largest page named, wherever it is in the list.
    EXPECT_EQ(list.highest(), 0);
    EXPECT_EQ(PageList::parse("4,-2,7,3-5").highest(), 7);
}

}  // namespace
