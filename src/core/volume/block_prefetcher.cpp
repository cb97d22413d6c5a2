/*
 * Runs a bounded queue between a caller and one worker thread. Queue appends a block, Work fills
 * the first one not done, and Take removes from the front, so blocks come back in the order asked
 * for. changed_ carries every signal (new block, finished read, stop), hence notify_all, with each
 * waiter testing its own condition. worker_ and noWorker_ are used without mutex_, so calls that
 * may start or join the thread must not overlap.
 */
#include "volume/block_prefetcher.h"

#include <span>
#include <system_error>
#include <utility>

namespace kestrova {

BlockPrefetcher::~BlockPrefetcher() {
    if (!worker_.joinable()) return;
    {
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
        // Set under the lock, so the worker can't miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BlockPrefetcher::WaitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !reading_; });
}

// The worker goes from one finished block to the next unread one without releasing the lock, so
// once it is reading, this wait lasts until the whole queue is read. A block it has not yet woken
// for is dropped unread.
void BlockPrefetcher::DropAll(std::unique_lock<std::mutex>& lock) {
    WaitIdle(lock);
    for (Block& block : blocks_) spare_.push_back(std::move(block.bytes));
    blocks_.clear();
}

void BlockPrefetcher::Start(std::uint64_t offset, std::size_t length) {
    {
        std::unique_lock lock(mutex_);
        DropAll(lock);
    }
    // Queue locks mutex_ itself, so the scope above has to end first. The queue is now empty and
    // depth_ is at least 1, so there is room.
    Queue(offset, length);
}

bool BlockPrefetcher::Queue(std::uint64_t offset, std::size_t length) {
    // The thread is made at the first block asked for, so a scan that never reads ahead starts
    // none. Where no thread can be had, nothing is read ahead and the caller reads for itself.
    if (!worker_.joinable() && !StartWorker()) return false;
    {
        std::unique_lock lock(mutex_);
        if (blocks_.size() >= depth_) return false;
        Block& block = blocks_.emplace_back();
        block.offset = offset;
        block.length = length;
        // A new buffer comes in only when spare_ is empty, so blocks_ and spare_ together never
        // hold more than depth_ of them.
        if (!spare_.empty()) {
            block.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    return true;
}

std::size_t BlockPrefetcher::queued() const {
    std::unique_lock lock(mutex_);
    return blocks_.size();
}

bool BlockPrefetcher::StartWorker() {
    if (noWorker_) return false;
    try {
        worker_ = std::thread([this] { Work(); });
        return true;
    } catch (const std::system_error&) {  // out of threads or memory for a stack
        noWorker_ = true;
        return false;
    }
}

std::optional<Result<std::size_t>> BlockPrefetcher::Take(std::uint64_t offset, std::size_t length, ByteBlock& into) {
    std::unique_lock lock(mutex_);
    if (blocks_.empty()) return std::nullopt;
    Block& first = blocks_.front();
    if (first.offset != offset || first.length != length) {
        DropAll(lock);
        return std::nullopt;
    }
    changed_.wait(lock, [&first] { return first.done; });
    // The caller's old buffer goes into spare_ in exchange. The worker may be reading a later
    // block meanwhile: pop_front on a deque leaves references to the other elements valid.
    into.swap(first.bytes);
    Result<std::size_t> outcome = std::move(first.outcome);
    spare_.push_back(std::move(first.bytes));
    blocks_.pop_front();
    return outcome;
}

void BlockPrefetcher::Drop() {
    std::unique_lock lock(mutex_);
    DropAll(lock);
}

void BlockPrefetcher::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Block* next = nullptr;
        changed_.wait(lock, [this, &next] {
            for (Block& block : blocks_)
                if (!block.done) {
                    next = &block;
                    break;
                }
            return stopping_ || next != nullptr;
        });
        if (stopping_) return;
        // Blocks are only removed while no read is in flight, so next stays put until done.
        reading_ = true;
        const std::uint64_t offset = next->offset;
        const std::size_t length = next->length;
        ByteBlock bytes;
        // The buffer moves to a local so that the read can run unlocked, while the caller queues
        // more or takes finished blocks.
        bytes.swap(next->bytes);
        lock.unlock();
        Result<std::size_t> outcome = bytes.Reserve(length)
                                          ? volume_.ReadAt(offset, std::span(bytes.data(), length))
                                          : Result<std::size_t>(SystemError(ENOMEM, "no memory to read ahead"));
        lock.lock();
        next->bytes.swap(bytes);
        next->outcome = std::move(outcome);
        next->done = true;
        reading_ = false;
        changed_.notify_all();
    }
}

}  // namespace kestrova
