// Reading a stretch of the volume again after a large read of it failed: one device block at a
// time, keeping every block that reads. The restore engine and the deep scan's free-space pass
// both narrow a failed read down this way, so both keep the same sectors and give up alike.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "volume/unreadable_ranges.h"
#include "volume/volume.h"

namespace kestrova {

// After this many failed blocks in a row, the rest of that read is taken as lost without
// asking the disk again: a dying disk is better imaged once than read block by block. A block
// counts here as at least a page (4 KiB), whatever smaller unit the device reads, so one bad page
// of a 512-byte-sector disk is narrowed down without giving anything up.
inline constexpr unsigned kFailedBlocksBeforeGivingUp = 8;
inline constexpr std::uint64_t kGivingUpBlockSize = 4096;

class BlockRetry {
public:
    explicit BlockRetry(Volume& volume) : volume_(volume) {}

    // A block that failed: the errno of its read (ENODATA for one that came back short) and the
    // volume offset of its first byte that could not be read.
    using BlockFailed = std::function<void(int errorCode, std::uint64_t offset)>;

    // Reads [at, into.size()) of into, which holds the volume's bytes from offset base on, one
    // retry block (Volume::RetryBlockSize, read whole so a direct read stays aligned) at a time.
    // What can't be read is zeros in into and its ranges (offsets in into) go to lost, a range
    // that continues the last one extending it. failed hears of each block that fails; the
    // blocks given up are not asked for. False when anything was lost.
    bool Read(std::uint64_t base, std::span<std::uint8_t> into, std::size_t at, std::vector<OffsetRange>& lost,
              const BlockFailed& failed);

    // Whether any read gave up the rest of its bytes after failed blocks in a row: the disk is
    // better imaged first (image create --rescue).
    bool gaveUp() const { return gaveUp_; }

private:
    Volume& volume_;
    std::vector<std::uint8_t> block_;
    bool gaveUp_ = false;
};

}  // namespace kestrova
