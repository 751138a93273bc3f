// A buffered writer whose writes run on a thread of their own. Writing a large output (49 MB
// of bitmap for 200 pages) costs the kernel about as much time as decoding it costs us; with
// the copying into the file on another core, the two overlap. Small writes are gathered into
// blocks; a caller that has its bytes in a vector already hands the vector over instead, and
// gets back one that has been written, so that nothing is copied twice and buffers are reused.
//
// The thread is the pace of a large output, so it is kept busy and woken seldom: several
// megabytes may wait (a decoder held up on a busy machine for a few milliseconds does not
// leave it without work), it writes what waits with one writev(2) of several vectors, and a
// caller that finds no room is woken only once half of it is free again, not for every block.
// Each wake-up of a sleeping thread costs tens of microseconds, as much as writing a few
// hundred rows. Memory stays bounded however long the output.
//
// One thread writes, with plain writes: into tmpfs most of a write's cost is the kernel's new
// page for every 4 KiB, not the copy. Writes to one file take turns on its inode, so pwrite at
// known offsets from several threads was no faster (20 ms for 49 MB from one thread, 26 ms
// from four); filling a mapping of the file, or having threads fault its pages in ahead of
// the writer, cost about twice a write's page each; fallocate costs what the write saves.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace plyfax {

class WorkerThreads;

class BackgroundWriter {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Writes to `fd`, which stays open and the caller's.
    explicit BackgroundWriter(int fd);
    // Stops the thread; bytes not yet written are dropped (the output is being given up).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Appends n bytes. Throws OutputError once an earlier write has failed.
    void write(const void* data, std::size_t n);
    // Appends the bytes of `bytes`, taking the vector; `bytes` becomes an empty vector, one
    // that was written before when there is one, whose capacity can be used again.
    void write(Bytes& bytes);

    // Writes out everything appended and waits for it. Throws OutputError when a write failed.
    void finish();

  private:
    // Queues the vector, waiting while too much waits; `bytes` becomes a spare when
    // `take_spare` and one is to be had, else an empty vector.
    void push(Bytes& bytes, bool take_spare);
    void check() const;
    void run();
    bool threaded() const;

    int fd_;
    Bytes gathering_;  // small writes, up to a block
    std::mutex mutex_;
    std::condition_variable work_;  // the thread waits here for bytes
    std::condition_variable room_;  // the caller waits here for room, or for the end
    std::deque<Bytes> queue_;       // to be written, in order
    std::vector<Bytes> spares_;     // written, for reuse
    std::size_t pending_ = 0;       // bytes queued or being written
    bool idle_ = false;             // the thread waits for bytes
    bool caller_waits_ = false;
    bool stopping_ = false;
    int error_ = 0;  // errno of the first failed write
    std::unique_ptr<WorkerThreads> thread_;  // none: push() writes each block itself
};

}  // namespace plyfax
