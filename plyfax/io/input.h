// The inputs of plyfax's commands: a named file or standard input ("-"), read the same way
// whatever it is, and the check that an output is none of the inputs.
//
// A regular file is read in place. A pipe, FIFO, terminal or socket is read as it comes by a
// command that reads its input once, from the first byte to the last; a command that reads it
// again or at offsets gets a copy in a temporary file in TMPDIR (default /tmp), which has no
// name from the start (O_TMPFILE, else a name removed at once), so that it is gone however the
// run ends. Either way the stream's offsets count from the input's first byte: offset 0 is the
// first byte read, even from standard input that a shell left part way into a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plyfax {

enum class InputAccess : std::uint8_t {
    once,    // one pass, first byte to last: a pipe is read directly
    rewind,  // several passes or reads at offsets: a pipe is kept in a temporary file first
};

class Input {
  public:
    // Opens `name` ("-" is standard input). Throws ToolError with the reason (no file name):
    // the file cannot be opened, or a pipe cannot be kept in a temporary file.
    Input(const std::string& name, InputAccess access);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The input, open for binary reading, standing at its first byte.
    std::FILE* stream() const { return stream_; }

    // Back to the first byte for another pass; InputAccess::rewind only. Throws ToolError.
    void rewind();

  private:
    void open_in_place(int fd);
    void open_counted(int fd);
    void open_spooled(int fd);

    std::vector<char> buffer_;  // the stream's; it outlives the stream, closed in ~Input
    std::FILE* stream_ = nullptr;
    int fd_ = -1;  // a named file's descriptor, closed with the input
    bool own_stream_ = false;
};

// Throws OutputError, naming the output, when one of `outputs` (names that may not exist yet;
// "-" is standard output) is the same file as one of `inputs`: the same device and inode, so
// that another name or a link is caught. Looked at before anything is read or written, as cp
// does.
void refuse_outputs_that_are_inputs(const std::vector<std::string>& outputs,
                                    const std::vector<std::string>& inputs);

}  // namespace plyfax
