// Decoding the pages of a fax data file on several threads at once, with exactly the rows and
// the index of the one sequential walk of pages.h.
//
// Pages are decoded by workers, each from where a page is guessed to begin: just after an RTC
// in the form our encoder writes (three times 00 08 80), found by a byte search that the
// workers run a block at a time between their walks (the caller too, for an index; for an
// index of the whole data, only the first guess of each block, so that most of the data is
// read once, by the walks). A worker's piece is the run of pages from one guess to the first
// page end at or past a later guess (small pages go several to a piece). The pieces are then taken
// in order, and a piece's walk counts only when it began exactly where the piece before it ended,
// and when nothing in it can depend on where the decoder's window lay (its WalkCheck). The first
// piece always counts: its walk starts where the sequential one does. At the first piece that does
// not count the workers stop; the caller goes on with the sequential walk, and the pages handed
// over so far are the sequential walk's first pages. A damaged page, or another encoder's RTC,
// therefore costs speed, never a different answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "plyfax/pages/pages.h"
#include "plyfax/pages/work_threads.h"

namespace plyfax {

class Input;

// One decoded page: its summary and its rows, t4_line_bytes each.
struct DecodedPage {
    PageSummary summary;
    std::vector<std::uint8_t> rows;
};

struct ParallelWalk {
    bool complete = false;  // every page and the end of the data: `scan` is scan_fax's
    // The pages handed over, and their counts; info and header_bytes are the caller's.
    FaxScan scan;
};

// How many decoding threads are worth starting for `data_bytes` bytes of page data, for rows or
// for the index alone; 0 when one walk is as fast (work_threads.h).
int page_worker_count(bool rows, long data_bytes);

// Walks the page data of the regular file open on `fd` (offsets from its first byte; a fax data
// file whose header has been read), with `workers` threads, handing each page to `take` in
// order on the calling thread; `take` may keep the rows by swapping the vector with another.
// A page whose rows pass `row_limit` bytes is not held: the walk stops before it. A row_limit
// of 0 decodes no rows at all, for the index alone. Throws what `take` throws.
//
// A worker walks at least `batch_bytes` of page data at a time, from one guessed page start
// to the first page end at or past a later guess, so that a file of many small pages is not
// handed between threads page by page; 1 walks from each guess to the next.
ParallelWalk walk_pages_in_parallel(int fd, int workers, std::size_t row_limit,
                                    const std::function<void(DecodedPage&)>& take,
                                    std::size_t batch_bytes = page_batch_bytes);

// scan_fax(in.stream(), nullptr), from pages walked on several threads as far as they can be:
// the same index, sooner. The input (opened as InputKind::fax, standing at its first byte) is
// read at offsets when it is a regular file; anything else takes the sequential walk. Throws
// as scan_fax does.
FaxScan index_pages(Input& in);
// Whether index_pages walks `in` on several threads, and so hands its pages on as it goes.
bool index_walks_on_workers(const Input& in);
// The same, handing each page that the walk on several threads has passed to `found` at once,
// in order, one page at a time, on whichever of the walk's threads found it walked (the
// caller's or a worker's, so that no page waits for one thread to be run): the first pages
// of the result (when that walk falls back to the sequential one, the pages after those it
// handed over are not handed). `spare`, when
// given, is run on each of those threads once every page has gone to `found`, and the walk
// ends when all have returned from it: work that the pages have made for the caller,
// on threads that would otherwise end. It must be safe to run on several threads at once. A
// walk that falls back to the sequential one does not run it.
FaxScan index_pages(Input& in, const std::function<void(const PageSummary&)>& found,
                    const std::function<void()>& spare = {});

// walk_pages_in_parallel for the index alone, as far as page `last_page` (from 1): complete
// when the pages are those of the sequential walk stopped at the end of that page (pages
// after it are dropped), or of the whole walk when the file ends first. `far_in`: that page is
// thought to lie about the end of the data, and the searches take a guess of a page start a
// block (the same result; when the page lies sooner, a few pages past it may be walked for
// nothing).
ParallelWalk walk_first_pages_in_parallel(int fd, int workers, long last_page, bool far_in = false);

// index_pages as far as page `last_page` (0: all pages): scan_fax's walk with a sink that
// stops it at the end of that page, so that the pages after it are not read; when the file
// has fewer pages, or that page is its last and unfinished, it is the whole index. The walk
// begins on the calling thread; when the first page's length says that the pages up to the
// last one reach far enough into the file for the workers to pay (work_threads.h), they take
// over (walk_first_pages_in_parallel), and where they cannot, the walk begins again on the
// calling thread. The input is opened as InputKind::fax with InputAccess::rewind, standing at
// its first byte. Throws as scan_fax does.
FaxScan index_first_pages(Input& in, long last_page);

}  // namespace plyfax
