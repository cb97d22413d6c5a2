// The jbd2 journal of an ext4 volume as a store of older block copies: every block a committed
// transaction logged, found by sweeping the whole log (old transactions past its current start
// included), with the volume block it is a copy of and where that copy lies on the volume.
#pragma once

#include <cstdint>
#include <vector>

#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "volume/volume.h"

namespace kestrova {

struct Ext4LoggedBlock {
    std::uint64_t fsBlock = 0;     // the volume block this is a copy of
    std::uint32_t sequence = 0;    // its transaction's
    std::uint64_t copyOffset = 0;  // the copy's byte offset on the volume (inside the journal)
    // A committed revoke of the block in this or a later transaction: the block was freed (or
    // stopped being journalled) since, so the copy is not what the volume holds once replayed;
    // it still shows the block as it was, which is what a deleted file's folder and inode were.
    bool revoked = false;
};

// The logged copies of committed transactions, in the order the log holds them; escaped copies
// (whose first bytes the journal changed) are left out. Empty when the volume has no internal
// journal or its superblock does not hold; the sweep reads each journal block once.
std::vector<Ext4LoggedBlock> ReadExt4Journal(Volume& volume, const Ext4Geometry& geometry, const Ext4Inode& journal);

// The logged copies of the volume's internal journal (inode journalInode); none without one.
std::vector<Ext4LoggedBlock> ReadExt4JournalOf(Volume& volume, const Ext4Geometry& geometry,
                                               const std::vector<Ext4GroupBitmap>& groups);

}  // namespace kestrova
