// A buffered writer whose writes run on a thread of their own. Writing a large output (49 MB
// of bitmap for 200 pages) costs the kernel about as much time as decoding it costs us; with
// the copying into the file on another core, the two overlap. Bytes are gathered in one block
// while the thread writes the other, so memory stays at two blocks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace plyfax {

class BackgroundWriter {
  public:
    // Writes to `fd`, which stays open and the caller's; `block` bytes are handed over at a time.
    explicit BackgroundWriter(int fd, std::size_t block = std::size_t{1} << 18);
    // Stops the thread; bytes not yet written are dropped (the output is being given up).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Appends n bytes. Throws OutputError once an earlier write has failed.
    void write(const void* data, std::size_t n);
    // Room for n bytes (at most the block size) at the end of the output, to be filled in place
    // and then taken with advance(n).
    std::uint8_t* space(std::size_t n);
    void advance(std::size_t n) { filling_.size += n; }

    // Writes out everything appended and waits for it. Throws OutputError when a write failed.
    void finish();

  private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::size_t size = 0;
    };

    void hand_over();  // gives filling_ to the thread and takes back the other block
    void check() const;
    void run();

    int fd_;
    Block filling_;
    Block writing_;  // the thread's while busy_
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool stopping_ = false;
    int error_ = 0;  // errno of the first failed write
    std::thread thread_;
};

}  // namespace plyfax
