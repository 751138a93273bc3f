// A buffered writer whose writes run on a thread of their own. Writing a large output (49 MB
// of bitmap for 200 pages) costs the kernel about as much time as decoding it costs us; with
// the copying into the file on another core, the two overlap. Small writes are gathered into
// blocks; a caller that has its bytes in a vector already hands the vector over instead, and
// gets back one that has been written, so that nothing is copied twice and buffers are reused.
// A few blocks wait at most: memory stays bounded however long the output.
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
    void push(Bytes& bytes);  // queues the vector, waiting while the queue is full
    Bytes spare();            // an empty vector, with capacity when one is to be had
    void check() const;
    void run();
    bool threaded() const;

    int fd_;
    Bytes gathering_;  // small writes, up to a block
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Bytes> queue_;    // to be written, in order
    std::vector<Bytes> spares_;  // written, for reuse
    bool writing_ = false;       // the thread has taken the front of the queue out
    bool stopping_ = false;
    int error_ = 0;  // errno of the first failed write
    std::unique_ptr<WorkerThreads> thread_;  // none: push() writes each block itself
};

}  // namespace plyfax
