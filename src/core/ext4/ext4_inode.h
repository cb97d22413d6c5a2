// One ext4 inode as read from its bytes (the inode table's, or an older copy in the journal),
// and its extent tree as the runs of a file's blocks. Trees are walked with a bound on depth and
// on the blocks visited, so that an index block that points back up the tree ends the walk.
#pragma once

#include <cstdint>
#include <functional>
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
    // Rows keep whole seconds, as every file system's do; the nanoseconds are decoded beside them.
    std::uint32_t mtimeNanoseconds = 0;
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

// The byte offsets of older copies of volume block n (the journal's), newest first.
using Ext4OlderCopies = std::function<std::vector<std::uint64_t>(std::uint64_t block)>;

// How a tree is read beyond its root: the checksum seed of its inode, and where older copies of
// its blocks lie; and what the walk met.
struct Ext4TreeReading {
    std::optional<std::uint32_t> inodeSeed;  // on a volume with metadata_csum: each block is checked
    Ext4OlderCopies olderCopies;             // none: only the volume's own blocks are read
    bool damaged = false;                    // a block taken failed its checksum (no copy held one)
    bool fromOlderCopy = false;              // a block was taken from an older copy
};

// The leaves of the tree rooted in root (an inode's i_block), index blocks read from the volume;
// nothing when the tree is damaged (a bad header, a loop, a block off the volume). With reading,
// a block whose bytes are no node of the tree, or fail their checksum, is taken from its newest
// older copy that is one (and holds it): the volume's block may have been freed and reused since.
std::optional<std::vector<Ext4Run>> ReadExt4Extents(Volume& volume, const Ext4Geometry& geometry, ByteView root,
                                                    Ext4TreeReading* reading = nullptr);

}  // namespace kestrova
