// Reads one block of a volume on a worker thread while the caller works through the block
// before it, so that reading and parsing overlap: on a disk the next block is on its way while
// this one's records are looked at, and even from the page cache the copy runs on the other core.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "base/huge_pages.h"
#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

class BlockPrefetcher {
public:
    // volume must allow reads from another thread (Volume::AllowsConcurrentReads).
    explicit BlockPrefetcher(Volume& volume) : volume_(volume) {}
    // Waits for a read in flight; the volume is never read after this returns.
    ~BlockPrefetcher();
    BlockPrefetcher(const BlockPrefetcher&) = delete;
    BlockPrefetcher& operator=(const BlockPrefetcher&) = delete;

    // Starts reading length bytes at offset. A block already asked for is waited for and
    // dropped first. Without a thread for it (the system has none to give) nothing starts,
    // and Take finds no block.
    void Start(std::uint64_t offset, std::size_t length);

    // Waits for the block asked for and hands it over when it is exactly the read
    // [offset, offset + length): its bytes are swapped into into, and the read's outcome (bytes
    // read, or the error; ENOMEM when no buffer could be had) returned. Any other block is dropped and nothing
    // returned, so the caller reads for itself; either way no block is pending afterwards.
    std::optional<Result<std::size_t>> Take(std::uint64_t offset, std::size_t length, ByteBlock& into);

    // Waits for a block asked for and drops it.
    void Drop();

private:
    bool StartWorker();
    void Work();
    // Waits, holding lock, until no read is in flight.
    void WaitIdle(std::unique_lock<std::mutex>& lock);

    Volume& volume_;
    std::thread worker_;
    bool noWorker_ = false;  // a thread could not be made; none is tried again
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool stopping_ = false;
    bool requested_ = false;  // a read is asked for and not yet done
    bool pending_ = false;    // a block was asked for and not yet taken or dropped
    std::uint64_t offset_ = 0;
    std::size_t length_ = 0;
    ByteBlock block_;
    Result<std::size_t> outcome_ = std::size_t{0};
};

}  // namespace kestrova
