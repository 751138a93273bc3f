// An existing file that a run adds to at its end, and takes back to its old length when the
// run does not complete: it only ever holds its old bytes plus what the run finished. From
// begin() on, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE are only noted (stopped()), so that
// the writer can cut the file back on its own flow and then end by the signal
// (end_by_signal()); a handler may not be trusted with a file's length. Signals that whoever
// started us ignores stay ignored.
#pragma once

#include <sys/types.h>

#include <string>

namespace plyfax {

class AppendFile {
  public:
    // Opens `path` for reading and writing, and locks it (flock) against another run that
    // adds to it. Throws ToolError (naming no file) when it cannot be opened, is no regular
    // file, which could not be cut back, or is locked.
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    int descriptor() const { return fd_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    // The length at the opening: what cut_back() goes back to.
    long long old_length() const { return old_length_; }

    // Starts the additions: the signals are noted from here on and the descriptor stands at
    // the file's end. Throws ToolError when the file has changed length since it was opened.
    void begin();

    // True once one of the signals has come after begin().
    static bool stopped();
    // That signal's short name ("TERM"), for a message.
    static std::string stop_signal_name();

    // Puts what was added on the disk; throws OutputError with the reason when it cannot.
    void sync();

    // Cuts the file back to old_length() and syncs that; 0, or the errno of what failed.
    int cut_back();

    // Ends the process by the signal that stopped() tells of, as it would have ended at once.
    [[noreturn]] void end_by_signal();

  private:
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long long old_length_ = 0;
};

}  // namespace plyfax
