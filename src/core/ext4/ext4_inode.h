// One ext4 inode as read from its bytes (the inode table's, or an older copy in the journal),
// and its extent tree as the runs of a file's blocks. Trees are walked with a bound on depth and
// on the blocks visited, so that an index block that points back up the tree ends the walk.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "ext4/ext4_geometry.h"
#include "volume/volume.h"

namespace kestrova {

struct Ext4Inode {
    std::uint16_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // Unix seconds, the 2038 extra bits included
    std::uint32_t dtime = 0;
    std::uint16_t links = 0;
    std::uint32_t flags = 0;
    std::uint32_t generation = 0;
    ByteView blockArea;  // i_block: the extent tree's root, 60 bytes

    bool IsRegular() const { return (mode & 0xF000) == 0x8000; }
    bool IsDirectory() const { return (mode & 0xF000) == 0x4000; }
    bool HasExtents() const { return (flags & 0x80000) != 0; }
    bool IsEncrypted() const { return (flags & 0x800) != 0; }
    bool HasInlineData() const { return (flags & 0x10000000) != 0; }
    // In use on the live volume: a deleted inode has no links and a deletion time.
    bool InUse() const { return mode != 0 && links != 0 && dtime == 0; }
};

// The inode in bytes (one inode's worth); bytes must outlive the answer.
Ext4Inode DecodeExt4Inode(ByteView bytes);

// A run of a file's blocks: file block logical, count blocks, from volume block physical on.
struct Ext4Run {
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
    std::uint32_t count = 0;
    bool unwritten = false;  // preallocated: reads as zeros
};

// The leaves of the tree rooted in root (an inode's i_block), index blocks read from the volume;
// nothing when the tree is damaged (a bad header, a loop, a block off the volume).
std::optional<std::vector<Ext4Run>> ReadExt4Extents(Volume& volume, const Ext4Geometry& geometry, ByteView root);

}  // namespace kestrova
