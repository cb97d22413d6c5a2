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

struct Ext4Journal {
    // The logged copies of committed transactions, in the order the log holds them; escaped
    // copies (whose first bytes the journal changed) are left out.
    std::vector<Ext4LoggedBlock> copies;
    // The journal's own superblock names a first transaction to replay (s_start): the volume is
    // mounted or was not cleanly unmounted, whatever a backup superblock's flag says.
    bool pending = false;
    // With journal checksums (v2, v3): commit blocks and tags that fail theirs. A transaction
    // whose commit block fails is not committed; a copy whose tag fails is not used.
    std::uint32_t failedChecksums = 0;
};

// The journal read through its inode; empty when the volume has no internal journal or its
// superblock does not hold. The sweep reads each journal block once.
Ext4Journal ReadExt4Journal(Volume& volume, const Ext4Geometry& geometry, const Ext4Inode& journal);

// The volume's internal journal (inode journalInode); empty without one.
Ext4Journal ReadExt4JournalOf(Volume& volume, const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& groups);

}  // namespace kestrova
