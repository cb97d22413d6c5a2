// An ext volume's shape as its superblock and group descriptors give it: the block size, the
// groups, where each group's block bitmap lies, and the features it uses. Every field is checked
// against the volume before it is used; a layout that does not hold is refused, never guessed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "rows/read_problem.h"
#include "volume/volume.h"

namespace kestrova {

struct Ext4Geometry {
    FileSystemKind kind = FileSystemKind::Ext4;  // ext2 and ext3 by their features, read alike
    std::uint32_t blockSize = 0;
    std::uint64_t blockCount = 0;
    std::uint32_t firstDataBlock = 0;
    std::uint32_t blocksPerGroup = 0;
    std::uint32_t inodesPerGroup = 0;
    std::uint32_t groupCount = 0;
    std::uint32_t descriptorSize = 0;  // 32, or the superblock's when 64bit is on
    std::uint32_t inodesCount = 0;
    std::uint32_t inodeSize = 0;     // 128 on revision 0, else the superblock's
    std::uint32_t journalInode = 0;  // 0: no internal journal
    bool needsRecovery = false;      // mounted now, or not cleanly unmounted: the journal holds changes

    std::uint64_t BlockOffset(std::uint64_t block) const { return block * blockSize; }
};

// What one group descriptor says of its block bitmap.
struct Ext4GroupBitmap {
    std::uint64_t block = 0;       // the bitmap's block
    bool uninitialised = false;    // BLOCK_UNINIT: no bitmap written; its blocks are not judged free
    std::uint64_t inodeTable = 0;  // the group's inode table's first block; 0 when it lies off the volume
};

// The geometry of the superblock in head (the volume's first bytes, from byte 0), or the problem
// that refuses it: unsafe features, sizes that don't hold or don't fit volumeSize.
Result<Ext4Geometry, ReadProblem> ReadExt4Geometry(ByteView head, std::uint64_t volumeSize);

// The UnsafeFeature bits of the features the superblock uses that this reader can't read safely.
std::uint32_t Ext4UnsafeFeatures(ByteView superblock);

// Each group's block bitmap, from the group descriptor table (or the problem reading it).
Result<std::vector<Ext4GroupBitmap>, ReadProblem> ReadExt4GroupBitmaps(Volume& volume, const Ext4Geometry& geometry);

}  // namespace kestrova
