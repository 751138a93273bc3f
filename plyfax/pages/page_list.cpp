// The page list parser: items split at commas, each read as a page number or a range.
#include "plyfax/pages/page_list.h"

#include <algorithm>

#include "plyfax/io/failure.h"

namespace plyfax {

namespace {

// Nine digits keep every page number, and any sum of two, well inside a long.
constexpr std::size_t max_digits = 9;

// Ends the parse by throwing, so the checks that call it need no return of their own and the code
// after them can rely on what they tested.
[[noreturn]] void bad_list(const std::string& list, const std::string& why) {
    throw ToolError("bad page list '" + list + "': " + why);
}

// A page number: digits only, 1 or more.
long parse_page(const std::string& list, const std::string& item, const std::string& text) {
    // Digits only, because std::stol would also take a sign, leading blanks or trailing text. This
    // also refuses a second dash: "1-2-3" is split at its first dash and leaves "2-3" here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        bad_list(list, "'" + item + "' is not a page (3), a range (4-6, 7-, -2) or a list of them");
    }
    // Leading zeros don't count towards the limit, so "007" has one digit. For "000" the search
    // gives npos, which std::min turns into the text's size, leaving 0 digits.
    const std::size_t digits = text.size() - std::min(text.find_first_not_of('0'), text.size());
    if (digits > max_digits) {
        bad_list(list, "page " + text + " is too large");
    }
    const long page = digits == 0 ? 0 : std::stol(text);
    if (page == 0) {
        bad_list(list, "pages count from 1, there is no page 0");
    }
    return page;
}

std::string plural_pages(long n) {
    return std::to_string(n) + (n == 1 ? " page" : " pages");
}

}  // namespace

PageList PageList::parse(const std::string& text) {
    PageList list;
    list.text_ = text;
    if (text.empty()) {
        bad_list(text, "no pages in it");
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (item.empty()) {
            bad_list(text, "an empty item (two commas, or one at an end)");
        }
        PageRange range;
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            range.first = range.last = parse_page(text, item, item);
        } else {
            const std::string from = item.substr(0, dash);
            const std::string to = item.substr(dash + 1);
            if (from.empty() && to.empty()) {
                parse_page(text, item, "");  // a dash alone: throws
            }
            // An open start becomes 1 and an open end is stored as 0, which parse_page never
            // returns: "7-" gives 7 and 0, "-2" gives 1 and 2.
            range.first = from.empty() ? 1 : parse_page(text, item, from);
            range.last = to.empty() ? 0 : parse_page(text, item, to);
            if (range.last != 0 && range.last < range.first) {
                bad_list(text, "the range " + item + " runs backwards (write " +
                                   std::to_string(range.last) + "-" + std::to_string(range.first) +
                                   " for those pages)");
            }
        }
        // Ranges stay in the order written and may overlap, so "3,1-2,3" later yields pages 3, 1,
        // 2, 3.
        list.ranges_.push_back(range);
        if (comma == std::string::npos) {
            break;
        }
        // After a trailing comma this equals the text's size, where substr still gives an empty
        // item, refused on the next pass.
        at = comma + 1;
    }
    return list;
}

std::vector<long> PageList::pages(long page_count) const {
    std::vector<long> pages;
    for (const PageRange& r : ranges_) {
        const long last = r.last == 0 ? page_count : r.last;
        // Both ends are checked before the range is expanded, so a huge range fails without
        // filling the vector. Checking the start also catches "7-" in a file of 5 pages, which
        // would otherwise add nothing.
        for (long page : {r.first, last}) {
            if (page > page_count) {
                throw ToolError("there is no page " + std::to_string(page) + ": the file has " +
                                plural_pages(page_count));
            }
        }
        for (long page = r.first; page <= last; ++page) {
            pages.push_back(page);
        }
    }
    return pages;
}

// Needs no page count: an open range matches every page from its first on, even past the file's
// end.
bool PageList::contains(long page) const {
    for (const PageRange& r : ranges_) {
        if (page >= r.first && (r.last == 0 || page <= r.last)) {
            return true;
        }
    }
    return false;
}

long PageList::highest() const {
    long highest = 0;
    for (const PageRange& r : ranges_) {
        if (r.last == 0) {
            // One open range leaves the list without an upper bound, whatever the others hold, and
            // 0 says so.
            return 0;
        }
        highest = std::max(highest, r.last);
    }
    return highest;
}

}  // namespace plyfax
