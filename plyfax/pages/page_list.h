// Page lists as a user writes them on the command line, and their pages for a file of a given
// page count.
//
// A list is items separated by commas, each a page ("3"), a range ("4-6"), a range to the last
// page ("7-") or one from the first page ("-2"). Pages count from 1. A page may come more than
// once, and the pages keep the order given: "3,1-2,3" is pages 3, 1, 2, 3.
#pragma once

#include <string>
#include <vector>

namespace plyfax {

struct PageRange {
    long first = 1;
    long last = 0;  // 0: to the last page
};

class PageList {
  public:
    // Throws ToolError for an empty list or item, something that is not a page or a range, a
    // page 0, a number too large, or a range that runs backwards; the message quotes the item.
    static PageList parse(const std::string& text);

    // The pages of the list, in order, for a file of `page_count` pages. Throws ToolError
    // naming the first page that the file does not have.
    std::vector<long> pages(long page_count) const;

    // Whether `page` is in the list (the file's length not considered).
    bool contains(long page) const;

    // The highest page the list names, or 0 when it runs to the last page: a reader that has
    // seen that many pages has all it needs.
    long highest() const;

    const std::string& text() const { return text_; }
    const std::vector<PageRange>& ranges() const { return ranges_; }

  private:
    std::string text_;
    std::vector<PageRange> ranges_;
};

}  // namespace plyfax
