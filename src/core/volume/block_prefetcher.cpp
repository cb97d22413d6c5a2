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
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BlockPrefetcher::WaitIdle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !requested_; });
}

void BlockPrefetcher::Start(std::uint64_t offset, std::size_t length) {
    // The thread is made at the first block asked for, so a scan that never reads ahead starts
    // none. Where no thread can be had, nothing is read ahead and the caller reads for itself.
    if (!worker_.joinable() && !StartWorker()) return;
    {
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
        offset_ = offset;
        length_ = length;
        requested_ = pending_ = true;
    }
    changed_.notify_all();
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
    if (!pending_) return std::nullopt;
    WaitIdle(lock);
    pending_ = false;
    if (offset != offset_ || length != length_) return std::nullopt;
    into.swap(block_);
    return std::move(outcome_);
}

void BlockPrefetcher::Drop() {
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    pending_ = false;
}

void BlockPrefetcher::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || requested_; });
        if (stopping_) return;
        const std::uint64_t offset = offset_;
        const std::size_t length = length_;
        ByteBlock block;
        block.swap(block_);
        lock.unlock();
        Result<std::size_t> outcome = block.Reserve(length)
                                          ? volume_.ReadAt(offset, std::span(block.data(), length))
                                          : Result<std::size_t>(SystemError(ENOMEM, "no memory to read ahead"));
        lock.lock();
        block_.swap(block);
        outcome_ = std::move(outcome);
        requested_ = false;
        changed_.notify_all();
    }
}

}  // namespace kestrova
