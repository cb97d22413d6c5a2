// What a block-mapped (ext2, ext3) volume keeps of its deleted files beyond the ext4 path: the
// deleted inodes of the live tables that still hold their block pointers (ext2 drivers left them
// so, with a deletion time and no links), and the journal's older copies of indirect blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_block_map.h"
#include "ext4/ext_journal_copies.h"
#include "volume/volume.h"

namespace kestrova {

struct ExtDeletedInode {
    std::uint32_t number = 0;
    std::uint64_t where = 0;  // its byte offset in the live inode table
    std::vector<std::uint8_t> bytes;
};

// The regular files and folders of the live inode tables that are deleted (no links, a deletion time) and
// still name blocks of theirs; each table read once, in order.
std::vector<ExtDeletedInode> FindExtDeletedInodes(Volume& volume, const Ext4Geometry& geometry,
                                                  const std::vector<Ext4GroupBitmap>& groups);

// For restoring one block-mapped inode: the journal's copies when the inode has indirect blocks
// (swept from the log the first time one needs them), else none.
ExtBlockCopies ExtIndirectCopiesFor(const Ext4Inode& inode, ExtJournalCopies& journal);

}  // namespace kestrova
