// The ext deep scan's search of free space for folders no walk reached: a free block that reads
// as a folder's first block (its "." and ".." first) whose folder is no live folder any more
// (its inode freed, or reused for another file) is an orphaned folder, its entries listed under
// "/(orphaned folder N)", N the folder's inode number. An entry's file is its inode's copy that
// still names its blocks: the live table's (ext2 kept the pointers) or the journal's newest.
// A free block that reads as a copy of an inode-table block (ext/ext_inode_table_copies.h) gives
// the regular files it holds whose blocks are free, listed under "/(inode table copy B)" as
// "slot S", B the block.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ext4/ext4_deleted_files.h"
#include "ext4/ext4_geometry.h"
#include "ext4/ext_block_map.h"
#include "ext4/ext_journal_copies.h"
#include "rows/file_system_reader.h"
#include "rows/free_extents.h"
#include "volume/volume.h"

namespace kestrova {

class ExtOrphanedFolders {
public:
    // listed: the rows the scan gave, by their inode copy's position, true for a nameless one
    // (which an orphaned folder's entry then names).
    ExtOrphanedFolders(Volume& volume, const Ext4Geometry& geometry, const std::vector<Ext4GroupBitmap>& groups,
                       Ext4BlockInUse inUse, std::map<std::int64_t, bool> listed, ExtJournalCopies& journal);
    // The free blocks of one read of the free space.
    void Visit(const FreeExtent& extent);
    // The rows of the orphaned folders' files: new ones added, nameless ones named.
    void Finish(ScanSink& sink);

private:
    struct Found {
        std::uint32_t folder = 0;
        Ext4FolderEntry entry;
    };
    std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> InodeCopy(std::uint32_t inode);
    std::optional<std::uint64_t> LiveInodeOffset(std::uint32_t inode) const;
    void AddTableCopies(ScanSink& sink);
    // The row of the inode copy at position, its entry at entryAt; nothing when its map does not
    // hold, or (unless keepOverwritten: a named file is listed all the same) none of its blocks is free.
    std::optional<FoundFile> RowOf(ByteView inodeBytes, std::int64_t position, std::int64_t entryAt,
                                   const ExtBlockCopies& copies, bool keepOverwritten) const;

    Volume& volume_;
    const Ext4Geometry& geometry_;
    const std::vector<Ext4GroupBitmap>& groups_;
    Ext4BlockInUse inUse_;
    std::map<std::int64_t, bool> listed_;
    ExtJournalCopies& journal_;
    std::vector<Found> found_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tableCopies_;  // block, inode offset
    std::uint64_t entryBudget_;
};

}  // namespace kestrova
