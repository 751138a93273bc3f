// Reads and writes on descriptors that go on after a signal has interrupted them, as the C
// library's streams do: a signal is no failure of the file.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace plyfax {

// Writes all `size` bytes; false, with errno set, when a write fails.
bool write_all(int fd, const void* data, std::size_t size);

// Writes the `count` parts in order, with as few writev(2) calls as the system takes; `parts`
// is used up on the way. False, with errno set, when a write fails.
bool write_all(int fd, iovec* parts, int count);

// pread(2), tried again after EINTR.
ssize_t pread_all_signals(int fd, void* buffer, std::size_t size, off_t offset);

// What a read at offsets says of a file that ends before bytes it held when it was first
// read: it was changed (cut, or replaced) under us.
inline constexpr const char* file_changed_text = "the file changed while it was read";

// The one positional reader of plyfax's inputs. Reads up to `size` bytes at `offset`, fewer
// only where the file ends; the count. Throws ToolError ("read error: ...") when a read fails.
std::size_t read_at(int fd, void* buffer, std::size_t size, off_t offset);

// Reads exactly `size` bytes at `offset`: bytes known to be there. Throws ToolError, with
// file_changed_text when the file ends first.
void read_exactly_at(int fd, void* buffer, std::size_t size, off_t offset);

// A stream of its own over the file open as `fd` (a second descriptor of it, so that the
// position of `fd` does not move), at the first byte, fully buffered in `buffer` when one is
// given. The caller closes it. Throws ToolError when it cannot be opened or the seek fails.
std::FILE* stream_from_start(int fd, std::vector<char>* buffer = nullptr);

}  // namespace plyfax
