/*
 * Copies appended bytes into one block while a second thread writes the other block to the
 * descriptor. hand_over swaps the two under the mutex once busy_ is false; busy_ then marks the
 * writing block as the thread's own, which lets run do its I/O unlocked. A failed write is kept in
 * error_ and comes out as an exception at a later hand_over, so finish has to be called to learn
 * how the last block went.
 */
#include "plyfax/background_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plyfax/failure.h"

namespace plyfax {

namespace {

// Writes all n bytes; the errno of the failure otherwise.
int write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

}  // namespace

BackgroundWriter::BackgroundWriter(int fd, std::size_t block) : fd_(fd) {
    filling_.bytes.resize(block);
    writing_.bytes.resize(block);
    thread_ = std::thread([this] { run(); });
}

// A block already handed over is still written, because run looks at busy_ before it obeys
// stopping_; only the bytes in the filling block are lost.
BackgroundWriter::~BackgroundWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (!busy_) {
            return;
        }
        const bool failed = error_ != 0;
        lock.unlock();
        // After a failure the rest is only taken, so that the producer never waits for it.
        const int error = failed ? 0 : write_all(fd_, writing_.bytes.data(), writing_.size);
        lock.lock();
        if (error != 0) {
            error_ = error;
        }
        busy_ = false;
        changed_.notify_all();
    }
}

void BackgroundWriter::check() const {
    if (error_ != 0) {
        throw OutputError("write error: " + system_message(error_));
    }
}

void BackgroundWriter::hand_over() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // Checked before the swap, so after a failure the filling block stays as it was and each later
    // hand_over throws again.
    check();
    std::swap(filling_, writing_);
    filling_.size = 0;
    busy_ = writing_.size != 0;
    lock.unlock();
    changed_.notify_all();
}

void BackgroundWriter::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const std::size_t room = filling_.bytes.size() - filling_.size;
        if (room == 0) {
            hand_over();
            continue;
        }
        const std::size_t take = n < room ? n : room;
        std::memcpy(filling_.bytes.data() + filling_.size, p, take);
        filling_.size += take;
        p += take;
        n -= take;
    }
}

std::uint8_t* BackgroundWriter::space(std::size_t n) {
    if (filling_.bytes.size() - filling_.size < n) {
        hand_over();
    }
    return filling_.bytes.data() + filling_.size;
}

void BackgroundWriter::finish() {
    hand_over();
    hand_over();  // waits for the last block; hands over nothing
}

}  // namespace plyfax
