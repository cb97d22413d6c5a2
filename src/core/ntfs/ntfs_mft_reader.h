// The scan's view of one MFT run: record reads are served from large sequential blocks, so a
// run of millions of records costs one system call per block instead of two per record. On a
// volume that can be read from two threads, the next block of the run is read while the
// records of this one are looked at, a few blocks ahead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/huge_pages.h"
#include "ntfs/ntfs_file_record.h"
#include "volume/block_prefetcher.h"
#include "volume/volume.h"

namespace kestrova {

class MftBlockReader final : public RecordSource {
public:
    // Blocks of this size are read while records of a run are asked for: one huge page, and
    // few enough hand-overs between the threads that they cost nothing.
    static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
    // Blocks read ahead: with one, the reading thread waits for each hand-over before it starts
    // the next read, and a cold disk idles meanwhile; with a few it streams.
    static constexpr std::size_t kBlocksAhead = 4;

    explicit MftBlockReader(Volume& volume);

    // The run's bytes end at runEnd; blocks are not read beyond it. Drops the cached block.
    void BeginRun(std::uint64_t runEnd);

    // The bytes at offset, from the cached block when it holds them all, else from a fresh
    // block read at offset. When a block read fails, that block's stretch is read request by
    // request straight from the volume, so the read that fails is the one that touches the bad
    // sector, with that read's error, exactly as if no block had been read.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    // The cached block's bytes at offset, when it holds all length of them. A record's fix-ups
    // are applied there; the scan moves on past the record and never reads those bytes again.
    std::uint8_t* HeldBytes(std::uint64_t offset, std::size_t length) override;

    // Asks the processor to bring the held bytes at offset into its cache; a hint, nothing
    // when the block does not hold them.
    void CacheAhead(std::uint64_t offset, std::size_t length) {
        if (std::uint8_t* bytes = HeldBytes(offset, length))
            for (std::size_t line = 0; line < length; line += 64) __builtin_prefetch(bytes + line);
    }

private:
    // Reads the block at offset (or takes it from the read ahead), installs it and asks for the
    // ones after it. False when the read failed; the block's stretch is then read directly.
    bool ReadBlock(std::uint64_t offset, std::size_t length);
    void ReadAhead();

    Volume& volume_;
    std::unique_ptr<BlockPrefetcher> prefetcher_;  // none when the volume is read from one thread only
    ByteBlock block_;
    std::uint64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    std::uint64_t runEnd_ = 0;
    std::uint64_t aheadEnd_ = 0;     // where the last block asked for ends
    std::uint64_t directUntil_ = 0;  // requests below this offset bypass the block
    std::uint64_t directFrom_ = 0;
};

}  // namespace kestrova
