// The inputs of plyfax's commands: a named file or standard input ("-"), read the same way
// whatever it is, and the check that an output is none of the inputs.
//
// A regular file is read in place. A pipe, FIFO, terminal or socket is read as it comes by a
// command that reads its input once, from the first byte to the last; a command that reads it
// again or at offsets gets a copy in a temporary file in TMPDIR (default /tmp), which has no
// name from the start (O_TMPFILE, else a name removed at once), so that it is gone however the
// run ends. Either way the stream's offsets count from the input's first byte: offset 0 is the
// first byte read, even from standard input that a shell left part way into a file.
//
// An input that must be of a kind (fax data, TIFF) has its first bytes looked at before
// anything is copied: of a pipe of something else only those bytes are kept, so that it is
// refused at once, as a file holding them is, rather than copied whole first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "faxdata/fax_header.h"

namespace plyfax {

enum class InputKind : std::uint8_t {
    any,
    fax,   // its header is read once, here
    tiff,
};

enum class InputAccess : std::uint8_t {
    once,    // one pass, first byte to last: a pipe is read directly
    rewind,  // several passes or reads at offsets: a pipe is kept in a temporary file first
};

class Input {
  public:
    // Opens `name` ("-" is standard input). Throws ToolError with the reason (no file name):
    // the file cannot be opened, or a pipe cannot be kept in a temporary file (the message
    // names TMPDIR and the room that was wanted).
    Input(const std::string& name, InputAccess access, InputKind kind = InputKind::any);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The input, open for binary reading, standing at its first byte.
    std::FILE* stream() const { return stream_; }

    // Back to the first byte for another pass; InputAccess::rewind only. Throws ToolError.
    void rewind();

    // What the input is, decided once when it was opened. fd() is the descriptor the stream
    // reads (a pipe's temporary copy, when it has one); regular() whether it can be read at
    // offsets, and size() its size then (-1 when it is not regular). device() and inode() are
    // those of the file named (or of standard input), for telling whether an output is it.
    int fd() const { return read_fd_; }
    bool regular() const { return regular_; }
    off_t size() const { return size_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }
    bool named_regular() const { return named_regular_; }  // the file named is a regular file

    // InputKind::fax: its header, read once when the input was opened (is_fax 0 when it is
    // not fax data), and how many of its 16 bytes there were.
    const FaxInfo& fax_header() const { return header_; }
    long fax_header_bytes() const { return header_bytes_; }

  private:
    void open_in_place(int fd);
    void open_counted(int fd);
    void open_spooled(int fd, InputKind kind);
    void read_header_in_place(int fd);
    void note_reader();

    std::vector<char> buffer_;  // the stream's; it outlives the stream, closed in ~Input
    std::FILE* stream_ = nullptr;
    int fd_ = -1;  // a named file's descriptor, closed with the input
    bool own_stream_ = false;
    int read_fd_ = -1;
    bool regular_ = false;
    bool named_regular_ = false;
    off_t size_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    FaxInfo header_ = {};
    long header_bytes_ = 0;
};

// Throws OutputError, naming the output, when one of `outputs` (names that may not exist yet;
// "-" is standard output) is the same file as one of `inputs`: the same device and inode, so
// that another name or a link is caught. Looked at before anything is read or written, as cp
// does.
void refuse_outputs_that_are_inputs(const std::vector<std::string>& outputs,
                                    const std::vector<std::string>& inputs);

}  // namespace plyfax
