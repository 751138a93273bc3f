#include "plyfax/io/background_writer.h"

#include <unistd.h>

#include <cerrno>

#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/threads.h"

namespace plyfax {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 18;
constexpr std::size_t most_queued = 4;
constexpr std::size_t most_spares = 2;

// Writes all n bytes; the errno of the failure otherwise.
int write_bytes(int fd, const std::uint8_t* p, std::size_t n) {
    return write_all(fd, p, n) ? 0 : errno;
}

}  // namespace

BackgroundWriter::BackgroundWriter(int fd) : fd_(fd) {
    gathering_.reserve(block_size);
    // A failure on the thread (only memory can fail it; a failed write is an error_) stops
    // the writing, and wakes the caller waiting in push() or finish().
    thread_ = std::make_unique<WorkerThreads>(1, [this](int) { run(); }, [this] {
        {
            const std::lock_guard lock(mutex_);
            error_ = error_ != 0 ? error_ : ENOMEM;
            queue_.clear();
            writing_ = false;
        }
        changed_.notify_all();
    });
    if (thread_->started() == 0) {
        thread_.reset();
    }
}

BackgroundWriter::~BackgroundWriter() {
    if (!threaded()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.reset();  // joins
}

bool BackgroundWriter::threaded() const {
    return thread_ != nullptr;
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (stopping_) {
            return;
        }
        Bytes bytes = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // After a failure the rest is only taken, so that the caller never waits for it.
        const bool failed = error_ != 0;
        lock.unlock();
        const int error = failed ? 0 : write_bytes(fd_, bytes.data(), bytes.size());
        bytes.clear();
        lock.lock();
        if (error != 0) {
            error_ = error;
        }
        if (spares_.size() < most_spares) {
            spares_.push_back(std::move(bytes));
        }
        writing_ = false;
        changed_.notify_all();
    }
}

void BackgroundWriter::check() const {
    if (error_ != 0) {
        throw OutputError("write error: " + system_message(error_));
    }
}

void BackgroundWriter::push(Bytes& bytes) {
    if (!threaded()) {
        check();
        error_ = write_bytes(fd_, bytes.data(), bytes.size());
        check();
        bytes.clear();
        return;
    }
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.size() < most_queued; });
        check();
        queue_.push_back(std::move(bytes));
    }
    changed_.notify_all();
    bytes = spare();
}

BackgroundWriter::Bytes BackgroundWriter::spare() {
    const std::lock_guard lock(mutex_);
    if (spares_.empty()) {
        return {};
    }
    Bytes bytes = std::move(spares_.back());
    spares_.pop_back();
    return bytes;
}

void BackgroundWriter::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        if (gathering_.size() >= block_size) {
            push(gathering_);
            gathering_.reserve(block_size);
        }
        const std::size_t room = block_size - gathering_.size();
        const std::size_t take = n < room ? n : room;
        gathering_.insert(gathering_.end(), p, p + take);
        p += take;
        n -= take;
    }
}

void BackgroundWriter::write(Bytes& bytes) {
    // A few kilobytes are copied sooner than handed over: each hand-over wakes the thread, and
    // the pages of one line each of a file of tiny pages would go over one by one.
    if (bytes.size() < block_size / 4) {
        write(bytes.data(), bytes.size());
        bytes.clear();
        return;
    }
    if (!gathering_.empty()) {
        push(gathering_);
        gathering_.reserve(block_size);
    }
    if (!bytes.empty()) {
        push(bytes);
    }
}

void BackgroundWriter::finish() {
    if (!gathering_.empty()) {
        push(gathering_);
    }
    if (!threaded()) {
        check();
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    if (thread_->failed()) {
        lock.unlock();
        thread_->join();  // the thread's own failure, as it was thrown
    }
    check();
}

}  // namespace plyfax
