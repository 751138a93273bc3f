// An output file that appears under its name only when it is complete. It is written under a
// temporary name in the same directory ("<dir>/.<name>.XXXXXX") and renamed over the target by
// commit(), once its data is on disk (fsync), and the directory is synced after the rename: a
// crash at any moment leaves the old file or the whole new one. A run that fails, throws or is
// ended by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE leaves no temporary file and an
// existing target as it was. The name "-" is standard output, written directly. Any number
// of outputs may be open at once, on any threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plyfax/io/failure.h"
#include "plyfax/io/signal_cleanup.h"

namespace plyfax {

class OutputFile {
  public:
    // Creates the temporary file; throws OutputError (naming no file) when it cannot.
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    bool is_stdout() const { return kind_ == Kind::standard_output; }

    // The output as a stream (fully buffered). Not after release_fd().
    std::FILE* stream();

    // The descriptor, for a writer of its own that takes the place of stream(); it stays the
    // OutputFile's to close.
    int descriptor() const { return fd_; }

    // Hands the descriptor to a library that closes it itself (libtiff's TIFFClose). The
    // caller closes it before commit().
    int release_fd();

    // Flushes, syncs and closes the output, renames it to its name and syncs its directory.
    // Throws OutputError when any step fails; the target is then untouched, unless only the
    // last sync failed.
    void commit();

  private:
    void discard();

    enum class Kind : std::uint8_t { standard_output, device, file };

    Kind kind_ = Kind::file;
    std::string path_;    // the name given
    std::string target_;  // what the rename replaces (a symbolic link's target)
    std::string temp_;    // Kind::file only
    int fd_ = -1;
    std::vector<char> buffer_;  // the stream's, 64 KiB; outlives it
    std::FILE* stream_ = nullptr;
    bool released_ = false;
    CleanupEntry pending_;  // where the signal handlers find temp_
};

class OutputDraft;

// Files written together that appear under their names together, each whole, with one sync
// for all of them (split's pages, where a sync per file costs more than the writing): each is
// written under a temporary name by write(), and commit() syncs the file system once, renames
// every file into place and syncs the directories. The same promise as OutputFile's holds for
// each file, and more: until commit() has ended, a failure, a throw or a signal removes every
// file of the set that did not exist before, so that the set is there whole or not at all.
// Files that existed are then left replaced (whole) or as they were. Names of devices are
// written in place.
class OutputSet {
  public:
    // Checks the names (none may be a directory) and notes which exist. Throws OutputError
    // naming the file (OutputSetError). `seen`, when given, is what lstat found under each name
    // just now (st_mode 0: nothing), which is not looked at again.
    explicit OutputSet(const std::vector<std::string>& names,
                       const std::vector<struct stat>* seen = nullptr);
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    std::size_t size() const { return files_.size(); }

    // Writes file i whole; from any thread, each i once. Throws OutputSetError.
    void write(std::size_t i, const void* data, std::size_t size);
    // Writes file i as `head`, then bytes [from, to) of the file open as `source`, copied by
    // the kernel where it can. Throws OutputSetError, or ToolError (file_changed_text or a
    // read error) when the source does not hold those bytes.
    void write(std::size_t i, const void* head, std::size_t head_size, int source, off_t from,
               off_t to);

    // Takes `draft` as file i, written, when it was written whole in the directory of i's
    // target and i is no device; false leaves the draft as it was, for i to be written.
    bool adopt(std::size_t i, OutputDraft& draft);

    // As above: syncs, renames, syncs the directories. Every file must have been written.
    // Throws OutputSetError; the files of the set that did not exist before are then removed.
    void commit();

  private:
    struct File {
        std::string path;    // the name given
        std::string target;  // what the rename replaces (a symbolic link's target)
        std::string temp;    // while written
        CleanupEntry pending;
        bool device = false;
        bool existed = false;
        bool pending_set = false;
        mode_t mode = 0;
    };
    void discard();
    int create(File& f);  // the temporary file, made and listed; its descriptor

    std::vector<File> files_;
    std::vector<std::string> directories_;  // of the targets, each once
    bool committed_ = false;
};

// A file of an OutputSet written before the set is made, while its name is not yet known
// (split writes a page while it still looks for the pages after it). It is written as
// OutputSet::write writes a file, under a temporary name beside `name`, and is listed for the
// signal handlers to remove from the moment it exists; one that no set adopts is removed
// again by the destructor.
class OutputDraft {
  public:
    OutputDraft() = default;
    ~OutputDraft();
    OutputDraft(const OutputDraft&) = delete;
    OutputDraft& operator=(const OutputDraft&) = delete;

    // As OutputSet::write, for a new file beside `name`. Any failure leaves nothing and gives
    // false: the set that was to adopt it writes the file itself, and tells what fails.
    bool write(const std::string& name, const void* head, std::size_t head_size, int source,
               off_t from, off_t to);
    bool written() const { return !temp_.empty(); }

  private:
    friend class OutputSet;
    void discard();

    std::string directory_;
    std::string temp_;
    mode_t mode_ = 0;
    CleanupEntry pending_;
};

// A failure of one file of an OutputSet, with its name.
class OutputSetError : public OutputError {
  public:
    OutputSetError(const std::string& path, const std::string& what) : OutputError(path, what) {}
    const std::string& path() const { return file(); }
};

}  // namespace plyfax
