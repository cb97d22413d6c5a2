// An ext volume's shape as its superblock and group descriptors give it: the block size, the
// groups, where each group's block bitmap lies, and the features it uses. Every field is checked
// against the volume before it is used; a layout that does not hold is refused, never guessed.
#pragma once

#include <cstdint>
#include <optional>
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
    bool checksums = false;          // metadata_csum: crc32c over every structure (ext4/ext4_checksum.h)
    std::uint32_t checksumSeed = 0;  // what those checksums start from
    // gdt_csum (uninit_bg) without metadata_csum: the descriptors' crc16 (and the UUID it covers)
    bool descriptorCrc16 = false;
    std::uint8_t uuid[16] = {};
    // The superblock read fails its own checksum: its fields are used, but a copy that holds is
    // looked for first (Ext4BackupGroups).
    bool superblockDamaged = false;
    std::uint32_t superblockGroup = 0;  // the group whose copy the superblock read is (0: the primary)
    // Where the backup copies lie: sparse_super (groups 1 and the powers of 3, 5 and 7), or
    // sparse_super2's two groups; in every group when neither.
    bool sparseSuper = false;
    bool sparseSuper2 = false;
    std::uint32_t sparseSuper2Groups[2] = {0, 0};

    std::uint64_t BlockOffset(std::uint64_t block) const { return block * blockSize; }
    // The first block of group (where a copy of the superblock lies when it has one).
    std::uint64_t GroupStart(std::uint32_t group) const {
        return std::uint64_t{group} * blocksPerGroup + firstDataBlock;
    }
};

// What one group descriptor says of its block bitmap.
struct Ext4GroupBitmap {
    std::uint64_t block = 0;           // the bitmap's block
    bool uninitialised = false;        // BLOCK_UNINIT: no bitmap written; its blocks are not judged free
    std::uint64_t inodeTable = 0;      // the group's inode table's first block; 0 when it lies off the volume
    std::uint32_t bitmapChecksum = 0;  // the block bitmap's, as the descriptor keeps it
    // The primary descriptor fails its checksum: its positions are a backup table's where one
    // holds, and its bitmap is trusted only when it holds bitmapChecksum (the primary's) in full
    // 32 bits, which a 32-byte descriptor can't give.
    bool bitmapNeedsFullChecksum = false;
    bool damaged = false;  // no copy of the descriptor holds: its positions are unchecked guesses
};

// The geometry of the superblock in head (the volume's first bytes, from byte 0), or the problem
// that refuses it: unsafe features, sizes that don't hold or don't fit volumeSize.
Result<Ext4Geometry, ReadProblem> ReadExt4Geometry(ByteView head, std::uint64_t volumeSize);

// The groups other than 0 that hold a copy of the superblock and the descriptor table, in the
// order they are tried: at most limit of them.
std::vector<std::uint32_t> Ext4BackupGroups(const Ext4Geometry& geometry, std::size_t limit);

// The UnsafeFeature bits of the features the superblock uses that this reader can't read safely.
std::uint32_t Ext4UnsafeFeatures(ByteView superblock);

// Each group's block bitmap, from the group descriptor table (or the problem reading it). A
// descriptor that fails its checksum is taken from the first backup table where it holds.
Result<std::vector<Ext4GroupBitmap>, ReadProblem> ReadExt4GroupBitmaps(Volume& volume, const Ext4Geometry& geometry);

// Where inode n lies in the live inode table; nothing for a number past the volume's inodes or a
// group whose table lies off the volume.
std::optional<std::uint64_t> Ext4InodeOffset(const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& groups,
                                             std::uint32_t inode);

}  // namespace kestrova
