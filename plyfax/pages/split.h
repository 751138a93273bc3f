// A fax data file split into one file per page: PREFIX-001.fax, PREFIX-002.fax and on, each
// the input's header and one page copied byte for byte (plyfax/page_copy.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"
#include "plyfax/io/failure.h"
#include "plyfax/io/threads.h"
#include "plyfax/pages/pages.h"

namespace plyfax {

class OutputDraft;

// The prefix an input gives when none is asked for: its name without the extension of its
// last component ("in/a.fax" -> "in/a"; "a" and ".fax" stay as they are).
std::string split_prefix(const std::string& input);

// The names of the pages' files: PREFIX-NNN.fax, numbered from 1 with as many digits as
// `page_count` needs and at least 3.
std::vector<std::string> split_names(const std::string& prefix, long page_count);

// The names among `names` under which something exists already (a symbolic link counts, even
// a broken one). `seen`, when given, is set to what lstat found under each (st_mode 0: nothing).
std::vector<std::string> existing_files(const std::vector<std::string>& names,
                                        std::vector<struct stat>* seen = nullptr);

// Page files written ahead, while the index is still being walked: split copies a page's bytes
// as they are, so its file can be written as soon as the walk has passed it, on threads beside
// the walk's. Each is written under a temporary name beside the files of `prefix` (an
// OutputDraft); write_split takes those that hold what it would write and writes the others,
// and the destructor removes those it did not take. Writing one that fails only ends the
// writing ahead: write_split writes that file itself and tells what fails.
class SplitDrafts {
  public:
    // For the files of `prefix`, copied from the file open as `fd`. Unless `replacing`, nothing
    // is written ahead when the first page's file is there already: the split will be refused,
    // and need not make files it removes again. The writers start with the first page found,
    // or at once when `start_now` (the walk will find pages soon, and the writers are then
    // ready for them).
    SplitDrafts(int fd, std::string prefix, bool replacing, bool start_now = false);
    ~SplitDrafts();
    SplitDrafts(const SplitDrafts&) = delete;
    SplitDrafts& operator=(const SplitDrafts&) = delete;

    // The walk's next page, the pages in order from the first; from one thread at a time (a
    // walk on several threads hands its pages on from whichever of them walked them).
    void found(const PageSummary& page);
    // Writes the files queued so far until none is left; from any thread, beside found() (the
    // walk's threads lend a hand once they have no more pages to walk).
    void help();
    // Every page has been found: the writers end once nothing is left queued, rather than
    // wait for finish() to end them. From any thread.
    void all_found();
    // Looks at the names of the files of the pages found, as existing_files does, once every
    // page has been found; from several threads at once (the walk's threads, once no file is
    // left to write), each looking at the next names that none has looked at.
    void look_at_names();
    // existing_files(names, seen), from the looks of look_at_names() when those were made, for
    // these names; else looked at now. Not beside look_at_names().
    std::vector<std::string> existing(const std::vector<std::string>& names,
                                      std::vector<struct stat>* seen);
    // Writes the pages found so far that are still to be written, and ends the writing ahead.
    void finish();
    // After finish(): the file written for page `number` (from 1) when it holds the input's
    // header and bytes [page.data_start, page.end); else null.
    OutputDraft* ready(long number, const PageSummary& page);

  private:
    struct Draft;
    bool start();  // the writers started, unless nothing is to be written ahead; false then
    void stop();   // ends the writing ahead once the files begun are written
    void write_drafts();
    bool write_next();  // the first draft queued, if any; false when none was

    int fd_;
    std::string prefix_;
    bool replacing_;
    std::uint8_t header_[fax_header_size] = {};
    std::optional<PageSummary> last_;  // found, not yet handed on: the page after it decides
    long found_ = 0;                   // pages found
    std::mutex mutex_;
    std::condition_variable queued_;
    std::vector<std::unique_ptr<Draft>> drafts_;  // by page, from 1; null where none is made
    std::deque<Draft*> queue_;                    // not yet begun
    bool stopping_ = false;
    bool finishing_ = false;  // the writers end when nothing is queued
    // A draft failed, or the header could not be read: no more are made. Read by the walk's
    // thread without the lock.
    std::atomic<bool> given_up_{false};
    // look_at_names(): the names of the pages found, and what is under each (st_mode 0:
    // nothing), each looked at by one thread.
    std::once_flag names_made_;
    std::vector<std::string> names_;
    std::vector<struct stat> seen_;
    std::atomic<std::size_t> next_name_{0};
    std::optional<WorkerThreads> writers_;  // last: they end before the state they use
};

// Writes page i of `scan` (from 1) to names[i - 1], each file whole or not at all. Checks
// every page first (copy_starts), so that nothing is written for a file it would refuse.
// When an output fails, the files of this run that did not exist before it are removed again,
// and an OutputError names the output; a ToolError is about the input. `fd` reads the input at
// offsets. The files that `drafts` holds ready (finished first) are taken from it as they are;
// `seen` is what existing_files found under the names just now.
void write_split(int fd, const FaxScan& scan, const std::vector<std::string>& names,
                 SplitDrafts* drafts = nullptr, const std::vector<struct stat>* seen = nullptr);

}  // namespace plyfax
