// Reads blocks of a volume on a worker thread while the caller works through the block
// before them, so that reading and parsing overlap: on a disk the next block is on its way while
// this one's records are looked at, and even from the page cache the copy runs on the other core.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/huge_pages.h"
#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

class BlockPrefetcher {
public:
    // volume must allow reads from another thread (Volume::AllowsConcurrentReads). Up to depth
    // blocks are read ahead, one after another, each into a buffer of its own.
    explicit BlockPrefetcher(Volume& volume, std::size_t depth = 1) : volume_(volume), depth_(depth == 0 ? 1 : depth) {}
    // Waits for a read in flight; the volume is never read after this returns.
    ~BlockPrefetcher();
    BlockPrefetcher(const BlockPrefetcher&) = delete;
    BlockPrefetcher& operator=(const BlockPrefetcher&) = delete;

    // Starts reading length bytes at offset. Blocks already asked for are waited for and
    // dropped first. Without a thread for it (the system has none to give) nothing starts,
    // and Take finds no block.
    void Start(std::uint64_t offset, std::size_t length);
    // Asks for length bytes at offset after the blocks already asked for, when fewer than depth
    // are waiting; false (nothing asked for) when depth are, or no thread can be had.
    bool Queue(std::uint64_t offset, std::size_t length);
    // How many blocks are asked for and not yet taken or dropped.
    std::size_t queued() const;

    // Waits for the first block asked for and hands it over when it is exactly the read
    // [offset, offset + length): its bytes are swapped into into, and the read's outcome (bytes
    // read, or the error; ENOMEM when no buffer could be had) returned; the blocks after it stay.
    // Otherwise every block asked for is dropped and nothing returned, so the caller reads for
    // itself.
    std::optional<Result<std::size_t>> Take(std::uint64_t offset, std::size_t length, ByteBlock& into);

    // Waits for the blocks asked for and drops them.
    void Drop();

private:
    struct Block {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        ByteBlock bytes;
        Result<std::size_t> outcome = std::size_t{0};
        bool done = false;
    };

    bool StartWorker();
    void Work();
    // Waits, holding lock, until no read is in flight.
    void WaitIdle(std::unique_lock<std::mutex>& lock);
    // Drops the blocks asked for, holding lock; their buffers are kept for the next ones.
    void DropAll(std::unique_lock<std::mutex>& lock);

    Volume& volume_;
    const std::size_t depth_;
    std::thread worker_;
    bool noWorker_ = false;  // a thread could not be made; none is tried again
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    bool stopping_ = false;
    bool reading_ = false;  // the worker is reading the first block not done
    // The blocks asked for, in order; the worker reads the first one not done. A block being
    // read is never removed: removing waits for the read.
    std::deque<Block> blocks_;
    std::vector<ByteBlock> spare_;  // buffers of blocks taken or dropped, for the next ones
};

}  // namespace kestrova
