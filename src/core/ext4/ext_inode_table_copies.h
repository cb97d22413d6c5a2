// A block of free space that reads as a copy of inode-table blocks: what an earlier file system
// of the volume (made again over it), or a moved table, left behind. Every inode slot of the block
// is empty or a believable inode, and its regular files' block maps or extent roots name blocks of
// the volume only; each such file is an inode copy the deep scan can list and restore.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "ext4/ext4_geometry.h"

namespace kestrova {

struct ExtInodeTableCopy {
    std::uint64_t where = 0;  // the inode's byte offset on the volume
    std::uint32_t slot = 0;   // its place in the block
};

// The regular files with blocks of block (read at byte offset where) when it reads as a copy of
// an inode-table block; nothing otherwise.
std::vector<ExtInodeTableCopy> ExtInodeTableCopiesIn(ByteView block, std::uint64_t where, const Ext4Geometry& geometry);

}  // namespace kestrova
