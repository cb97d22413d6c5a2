// The classic block map of ext2 and ext3 (and of an ext4 inode without extents): twelve direct
// pointers, then a single, a double and a triple indirect block, a zero pointer a hole. After rm,
// the kernel zeroes the inode's pointers (and, on a journalled volume, may log its indirect
// blocks zeroed too), so an indirect block is read from the copy that still names the most
// blocks: the volume's own, or an older copy the journal logged while the file was written.
// A walk is bounded by the file's size, by the volume (no pointer past it) and by the indirect
// blocks it has met (one met twice is a loop), so that a hostile map ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "volume/volume.h"

namespace kestrova {

// The byte offsets of older copies of volume block n (the journal's), newest first: the same
// copies an extent tree's blocks are read through (ext4/ext4_inode.h).
using ExtBlockCopies = Ext4OlderCopies;

// Whether an inode's i_block, read as a block map, names any block.
bool HasBlockPointers(ByteView blockArea);

// The runs of the file of size bytes whose block map is blockArea (i_block, 60 bytes); nothing
// when the map is damaged: a pointer past the volume, an indirect block met twice or that no copy
// holds as one, more indirect blocks than a volume's worth. copies may be empty.
std::optional<std::vector<Ext4Run>> ReadExtBlockMap(Volume& volume, const Ext4Geometry& geometry, ByteView blockArea,
                                                    std::uint64_t size, const ExtBlockCopies& copies = {});

// The runs of an inode of either kind: its extent tree, or its block map.
std::optional<std::vector<Ext4Run>> ReadExtFileRuns(Volume& volume, const Ext4Geometry& geometry,
                                                    const Ext4Inode& inode, const ExtBlockCopies& copies = {});

// Whether an inode names blocks of its own: extents in its tree's root, or pointers in its map.
bool HasFileBlocks(const Ext4Inode& inode);

}  // namespace kestrova
