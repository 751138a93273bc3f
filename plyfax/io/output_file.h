// An output file that appears under its name only when it is complete. It is written under a
// temporary name in the same directory ("<dir>/.<name>.XXXXXX") and renamed over the target by
// commit(). A run that fails, throws or is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE leaves no
// temporary file and an existing target as it was. The name "-" is standard output, written
// directly. Up to 16 outputs may be open at once, on any threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

    // Flushes, syncs and closes the output and renames it to its name. Throws OutputError when
    // any step fails; the target is then untouched.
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
    int pending_slot_ = -1;  // where the signal handlers find temp_
};

}  // namespace plyfax
