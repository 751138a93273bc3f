// Reads and writes on descriptors that go on after a signal has interrupted them, as the C
// library's streams do: a signal is no failure of the file.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plyfax {

// Writes all `size` bytes; false, with errno set, when a write fails.
bool write_all(int fd, const void* data, std::size_t size);

// pread(2), tried again after EINTR.
ssize_t pread_all_signals(int fd, void* buffer, std::size_t size, off_t offset);

}  // namespace plyfax
