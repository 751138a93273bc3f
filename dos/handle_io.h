// Handle-level reads and writes on file descriptors, the way DOS handle calls behave on a disk
// file, plus the guard that keeps asynchronous signals out of a transfer.
#pragma once

#include <cstddef>

namespace dos {

// Reads up to count bytes at the descriptor's position. Keeps reading until count bytes have
// arrived or the data has ended, so that a pipe delivering in small pieces is never taken for
// the end of the data. On a descriptor marked as a regular file, where a read comes back short
// only at the end of the data, one short read is the end, as for a DOS read of a disk file.
// Returns the number of bytes read (below count only at the end of the data), or -1 with errno
// set when a read fails. A read that a signal held back by a SignalBlock interrupts gives -1
// with errno EINTR, so that a read waiting on a pipe does not keep that signal waiting.
long handle_read(int fd, void* buffer, std::size_t count);

// The same read into two places: first_count bytes into `first`, then up to second_count into
// `second`, in one system call where the data is there. Returns the number of bytes read into
// both, or -1 with errno set.
long handle_read_split(int fd, void* first, std::size_t first_count, void* second,
                       std::size_t second_count);

// Marks the descriptor as a regular file for handle_read, or takes the mark away; whoever opens
// and closes the descriptor keeps the mark right.
void mark_regular_file(int fd, bool regular);

// Writes count bytes at the descriptor's position, continuing short writes. Returns count, or
// -1 with errno set when a write fails or makes no progress; the bytes written before the
// failure stay written.
long handle_write(int fd, const void* buffer, std::size_t count);

// While an object of this class lives, asynchronous signals are held back, so that a signal
// never cuts a block transfer in half; each takes effect when the object is destroyed, as it
// would have at once. Signals that report a fault of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL...) are never held, nor are the stop signals. See signal_block.cpp for how,
// without a system call per transfer: the first object installs a handler in front of every
// signal whose action is to end the program; a handler installed for one of those later takes
// the gate's place.
class SignalBlock {
  public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;
};

// True when a signal has come while a SignalBlock lives and waits for the last one to end: a
// loop that holds signals for longer than one transfer asks after each step, puts its files
// right and then ends the hold, which lets the signal take effect.
bool signal_held();

// Waits, while a SignalBlock lives, until a read of `fd` would not wait, or a held signal comes
// (false). With no SignalBlock alive it returns true at once.
bool wait_for_data(int fd);

}  // namespace dos
