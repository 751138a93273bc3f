// How far a run over many files is, as one line on standard error: files done of the total,
// pages done, pages a second and the time left. Drawn only when standard error is a terminal,
// --quiet is not given and the run has taken more than a second already (so that a short run
// never shows one), redrawn at most five times a second, and erased by finish() or by any
// message. Called on one thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace plyfax {

class Progress {
  public:
    // A run over `files` files of `bytes` bytes in all (the time left is estimated from them).
    Progress(std::size_t files, long bytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more file is done: its bytes and its pages.
    void file_done(long bytes, long pages);
    // Erases the line; the next file_done may draw it again.
    void finish();

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::size_t files_;
    long bytes_;
    std::size_t files_done_ = 0;
    long bytes_done_ = 0;
    long pages_done_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_ = {};
    bool shown_ = false;
};

}  // namespace plyfax
