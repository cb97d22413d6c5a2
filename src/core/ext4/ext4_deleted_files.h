// Deleted files by name through the journal. After rm, ext4 truncates the inode (no size, no
// extents) and, since Linux 5.14, wipes the directory entry; but the journal usually still holds
// older copies of the directory blocks and of the inode-table blocks, logged when the files were
// written. A logged directory entry whose inode is no longer in use is joined with the newest
// logged copy of that inode that still has extents: the row's name, folder, size, time and
// blocks come from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ext4/ext4_geometry.h"
#include "ext4/ext4_inode.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_journal_copies.h"
#include "rows/file_layout.h"
#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

// Whether volume block n is in use in the live block bitmaps.
using Ext4BlockInUse = std::function<bool(std::uint64_t block)>;

// The rows of the deleted files the journal's copies (logged) name. A row's position is the byte
// offset of its inode's logged copy, its entry position that of its logged directory entry.
std::vector<FoundFile> FindExt4DeletedFiles(Volume& volume, const Ext4Geometry& geometry,
                                            const std::vector<Ext4GroupBitmap>& groups,
                                            const std::vector<Ext4LoggedBlock>& logged, const Ext4BlockInUse& inUse);
// The same with the journal swept here.
std::vector<FoundFile> FindExt4DeletedFiles(Volume& volume, const Ext4Geometry& geometry,
                                            const std::vector<Ext4GroupBitmap>& groups, const Ext4BlockInUse& inUse);

// The layout of a row of FindExt4DeletedFiles, from its inode's logged copy again; nothing when
// that copy or its directory entry no longer is the listed file. The journal's copies are taken
// from journal, swept once for every row of the opened volume.
std::optional<FileLayout> Ext4DeletedFileLayout(Volume& volume, const Ext4Geometry& geometry, const FoundFile& file,
                                                ExtJournalCopies& journal);

}  // namespace kestrova

namespace kestrova {

// One entry of a folder's first block (its "." first), read as the scan reads logged copies.
struct Ext4FolderEntry {
    std::uint32_t inode = 0;
    std::uint8_t type = 0;
    std::string name;
    std::uint64_t where = 0;  // the entry's byte offset on the volume
};

// The entries of block, read at byte offset where, when it reads as a folder's first block.
std::optional<std::vector<Ext4FolderEntry>> Ext4FolderFirstBlockEntries(ByteView block, std::uint64_t where,
                                                                        std::uint32_t inodesCount);

}  // namespace kestrova
