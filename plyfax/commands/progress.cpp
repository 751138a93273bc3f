// The progress line of a run over many files.
#include "plyfax/commands/progress.h"

#include <unistd.h>

#include <string>

#include "plyfax/commands/messages.h"

namespace plyfax {

namespace {

std::string duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    if (s < 60) {
        return std::to_string(s) + " s";
    }
    if (s < 3600) {
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    }
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

Progress::Progress(std::size_t files, long bytes)
    : enabled_(files > 1 && !quiet() && ::isatty(STDERR_FILENO) == 1),
      files_(files),
      bytes_(bytes) {}

Progress::~Progress() {
    finish();
}

void Progress::file_done(long bytes, long pages) {
    ++files_done_;
    bytes_done_ += bytes;
    pages_done_ += pages;
    if (!enabled_ || files_done_ >= files_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < 1.0 || now - drawn_ < std::chrono::milliseconds(200)) {
        return;
    }
    drawn_ = now;
    // The time left from the bytes left, at the rate so far; by files when sizes are unknown.
    const double done = bytes_ > 0 && bytes_done_ > 0
                            ? static_cast<double>(bytes_done_) / static_cast<double>(bytes_)
                            : static_cast<double>(files_done_) / static_cast<double>(files_);
    const double left = done > 0 ? elapsed * (1 - done) / done : 0;
    // Short enough for an 80-column terminal: a line that wraps is not erased by a carriage
    // return.
    show_status_line("plyfax: " + std::to_string(files_done_) + "/" + std::to_string(files_) +
                     " files, " + plural(pages_done_, "page", "pages") + ", " +
                     std::to_string(static_cast<long>(static_cast<double>(pages_done_) / elapsed)) +
                     " pages/s, " + duration(left) + " left");
    shown_ = true;
}

void Progress::finish() {
    if (shown_) {
        show_status_line("");
        shown_ = false;
    }
}

}  // namespace plyfax
