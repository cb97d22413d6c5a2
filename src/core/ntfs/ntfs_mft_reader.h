// The scan's view of one MFT run: record reads are served from large sequential blocks, so a
// run of millions of records costs one system call per block instead of two per record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfs_file_record.h"
#include "volume/volume.h"

namespace kestrova {

class MftBlockReader final : public RecordSource {
public:
    // Blocks of this size are read while records of a run are asked for.
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

    explicit MftBlockReader(Volume& volume) : volume_(volume) {}

    // The run's bytes end at runEnd; blocks are not read beyond it. Drops the cached block.
    void BeginRun(std::uint64_t runEnd);

    // The bytes at offset, from the cached block when it holds them all, else from a fresh
    // block read at offset. When a block read fails, that block's stretch is read request by
    // request straight from the volume, so the read that fails is the one that touches the bad
    // sector, with that read's error, exactly as if no block had been read.
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

private:
    Volume& volume_;
    std::vector<std::uint8_t> block_;
    std::uint64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
    std::uint64_t runEnd_ = 0;
    std::uint64_t directUntil_ = 0;  // requests below this offset bypass the block
    std::uint64_t directFrom_ = 0;
};

}  // namespace kestrova
