#include "plyfax/io/background_writer.h"

#include <sys/uio.h>

#include <cerrno>

#include "plyfax/io/failure.h"
#include "plyfax/io/fd_io.h"
#include "plyfax/io/threads.h"

namespace plyfax {

namespace {

constexpr std::size_t block_size = std::size_t{1} << 18;
// Bytes that may wait to be written, or be in writing: 4 MiB, 17 pages of rows at Normal,
// about 2.5 ms of writing into the page cache. One handed-over vector may go past it.
constexpr std::size_t most_pending = std::size_t{4} << 20;
// A caller waiting for room is woken once the bytes pending are down to this.
constexpr std::size_t low_pending = most_pending / 2;
// What one writev takes at most: the vectors it has written go back as spares only after it.
constexpr std::size_t most_batch_bytes = std::size_t{1} << 20;
constexpr int most_batch_parts = 64;
constexpr std::size_t most_spares = 8;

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
            pending_ = 0;
        }
        room_.notify_all();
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
    work_.notify_all();
    thread_.reset();  // joins
}

bool BackgroundWriter::threaded() const {
    return thread_ != nullptr;
}

void BackgroundWriter::run() {
    std::vector<Bytes> batch;
    std::vector<iovec> parts;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            idle_ = true;
            work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            idle_ = false;
        }
        if (stopping_) {
            return;
        }
        std::size_t bytes = 0;
        while (!queue_.empty() && batch.size() < most_batch_parts &&
               (batch.empty() || bytes + queue_.front().size() <= most_batch_bytes)) {
            bytes += queue_.front().size();
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        // After a failure the rest is only taken, so that the caller never waits for it.
        const bool failed = error_ != 0;
        lock.unlock();
        int error = 0;
        if (!failed) {
            parts.clear();
            for (Bytes& b : batch) {
                parts.push_back({b.data(), b.size()});
            }
            error = write_all(fd_, parts.data(), static_cast<int>(parts.size())) ? 0 : errno;
        }
        for (Bytes& b : batch) {
            b.clear();
        }
        lock.lock();
        if (error != 0 && error_ == 0) {
            error_ = error;
        }
        pending_ -= bytes;
        for (Bytes& b : batch) {
            if (spares_.size() < most_spares && b.capacity() >= block_size / 4) {
                spares_.push_back(std::move(b));
            }
        }
        batch.clear();
        if (caller_waits_ && pending_ <= low_pending) {
            room_.notify_one();
        }
    }
}

void BackgroundWriter::check() const {
    if (error_ != 0) {
        throw OutputError("write error: " + system_message(error_));
    }
}

void BackgroundWriter::push(Bytes& bytes, bool take_spare) {
    if (!threaded()) {
        check();
        error_ = write_all(fd_, bytes.data(), bytes.size()) ? 0 : errno;
        check();
        bytes.clear();
        return;
    }
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        if (pending_ >= most_pending) {
            caller_waits_ = true;
            room_.wait(lock, [this] { return pending_ <= low_pending; });
            caller_waits_ = false;
        }
        check();
        pending_ += bytes.size();
        queue_.push_back(std::move(bytes));
        wake = idle_;
        bytes = {};
        if (take_spare && !spares_.empty()) {
            bytes = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    if (wake) {
        work_.notify_one();
    }
}

void BackgroundWriter::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        if (gathering_.size() >= block_size) {
            push(gathering_, true);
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
    // A few kilobytes are copied sooner than handed over: each hand-over is a vector in the
    // queue, and the pages of one line each of a file of tiny pages would go over one by one.
    if (bytes.size() < block_size / 4) {
        write(bytes.data(), bytes.size());
        bytes.clear();
        return;
    }
    if (gathering_.size() >= block_size / 4) {
        push(gathering_, true);
        gathering_.reserve(block_size);
    } else if (!gathering_.empty()) {
        // A page's header before its rows: a vector of its own size, so that the block keeps
        // gathering and the spares stay vectors that rows can fill.
        Bytes head(gathering_.begin(), gathering_.end());
        gathering_.clear();
        push(head, false);
    }
    if (!bytes.empty()) {
        push(bytes, true);
    }
}

void BackgroundWriter::finish() {
    if (!gathering_.empty()) {
        push(gathering_, false);
    }
    if (!threaded()) {
        check();
        return;
    }
    std::unique_lock lock(mutex_);
    caller_waits_ = true;
    room_.wait(lock, [this] { return pending_ == 0; });
    caller_waits_ = false;
    if (thread_->failed()) {
        lock.unlock();
        thread_->join();  // the thread's own failure, as it was thrown
    }
    check();
}

}  // namespace plyfax
