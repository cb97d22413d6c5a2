/*
 * Gathers candidates while free space is swept and turns them into rows at the end. Visit takes
 * each free block as a folder's first block or, failing that, as an inode-table copy, and keeps
 * what it finds in memory. Finish, which needs all the Visit calls done, seeks an inode copy for
 * each folder entry, in the live table first and then in the journal, and handles the table copies
 * last. Both lists draw on one budget, the volume's inode count, which bounds their length. An
 * inode copy's byte offset is its identity when rows are matched.
 */
#include "ext4/ext_orphaned_folders.h"

#include <set>

#include "base/local_time.h"
#include "base/text.h"
#include "ext4/ext_block_map.h"
#include "ext4/ext_deleted_inodes.h"
#include "ext4/ext_inode_table_copies.h"

namespace kestrova {

namespace {

constexpr std::uint8_t kTypeRegular = 1;

std::u16string OrphanedFolderPath(std::uint32_t folder) {
    return FromUtf8("/(orphaned folder " + std::to_string(folder) + ")");
}

// A short read counts as a failure, so callers never decode a partly filled inode.
std::optional<std::vector<std::uint8_t>> ReadBytes(Volume& volume, std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    auto read = volume.ReadAt(offset, bytes);
    if (!read.ok() || read.value() < size) return std::nullopt;
    return bytes;
}

}  // namespace

// The volume, geometry, groups and journal are held by reference and must outlive this object;
// inUse and listed are its own.
ExtOrphanedFolders::ExtOrphanedFolders(Volume& volume, const Ext4Geometry& geometry,
                                       const std::vector<Ext4GroupBitmap>& groups, Ext4BlockInUse inUse,
                                       std::map<std::int64_t, bool> listed, ExtJournalCopies& journal)
    : volume_(volume),
      geometry_(geometry),
      groups_(groups),
      inUse_(std::move(inUse)),
      listed_(std::move(listed)),
      journal_(journal),
      entryBudget_(geometry.inodesCount) {}

// Inode numbers start at 1, hence the subtraction: with 8192 inodes a group, inode 8193 is index 0
// of group 1. The range check comes first because entry numbers read from free blocks may be
// anything.
std::optional<std::uint64_t> ExtOrphanedFolders::LiveInodeOffset(std::uint32_t inode) const {
    if (inode == 0 || inode > geometry_.inodesCount) return std::nullopt;
    const std::uint32_t group = (inode - 1) / geometry_.inodesPerGroup, index = (inode - 1) % geometry_.inodesPerGroup;
    if (group >= groups_.size() || groups_[group].inodeTable == 0) return std::nullopt;
    return geometry_.BlockOffset(groups_[group].inodeTable) + std::uint64_t{index} * geometry_.inodeSize;
}

void ExtOrphanedFolders::Visit(const FreeExtent& extent) {
    const std::size_t count = extent.WholeUnits(geometry_.blockSize);
    for (std::size_t i = 0; i < count && entryBudget_ > 0; ++i) {
        const ByteView block =
            ByteView(extent.bytes).Sub(extent.firstUnitAt + i * geometry_.blockSize, geometry_.blockSize);
        // The block's byte offset on the volume: an extent at 10240 with firstUnitAt 2048 and
        // 4096-byte blocks gives 12288 for i = 0, which is block 3.
        const std::uint64_t where = extent.offset + extent.firstUnitAt + i * geometry_.blockSize;
        const auto entries = Ext4FolderFirstBlockEntries(block, where, geometry_.inodesCount);
        // Entry 0 supplies the folder's number below, so a block that yields fewer than two
        // entries is not used as a folder.
        if (!entries || entries->size() < 2) {
            for (const ExtInodeTableCopy& copy : ExtInodeTableCopiesIn(block, where, geometry_)) {
                if (entryBudget_ == 0) break;
                --entryBudget_;
                tableCopies_.push_back({where / geometry_.blockSize, copy.where});
            }
            continue;
        }
        const std::uint32_t folder = (*entries)[0].inode;
        // A live folder's own block, copied or freed since: the live walk read the folder.
        const auto at = LiveInodeOffset(folder);
        const auto live = at ? ReadBytes(volume_, *at, geometry_.inodeSize) : std::nullopt;
        // If the folder's inode cannot be located or read, nothing shows that the folder is gone,
        // so the block is dropped.
        if (!live) continue;
        const Ext4Inode inode = DecodeExt4Inode(*live);
        if (inode.IsDirectory() && inode.InUse()) continue;
        for (const Ext4FolderEntry& entry : *entries) {
            // Subfolders and other entry types are passed over and cost no budget.
            if (entry.type != kTypeRegular || entryBudget_ == 0) continue;
            --entryBudget_;
            found_.push_back({folder, entry});
        }
    }
}

// Looks in the live table only, and gives the inode's offset with its bytes when it is free but
// still describes a regular, non-empty file with blocks. An empty result, whatever the cause,
// sends Finish on to the journal.
std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> ExtOrphanedFolders::InodeCopy(std::uint32_t number) {
    const auto at = LiveInodeOffset(number);
    if (!at) return std::nullopt;
    auto live = ReadBytes(volume_, *at, geometry_.inodeSize);
    if (!live) return std::nullopt;
    const Ext4Inode inode = DecodeExt4Inode(*live);
    if (inode.InUse()) return std::nullopt;  // a file of that number lives: the entry is not its
    if (inode.IsRegular() && inode.size != 0 && HasFileBlocks(inode)) return std::make_pair(*at, std::move(*live));
    return std::nullopt;
}

void ExtOrphanedFolders::Finish(ScanSink& sink) {
    // The journal's copies are read for the orphans' inodes only when the table's are wiped.
    const ExtBlockCopies* journal = nullptr;
    // Offsets of the inode copies already handled. Several entries can lead to the same copy, as
    // hard links do; the first one names it and the rest are dropped.
    std::set<std::int64_t> given;
    for (const Found& found : found_) {
        auto copy = InodeCopy(found.entry.inode);
        if (!copy && geometry_.journalInode != 0) {
            if (journal == nullptr) journal = &journal_.Copies();
            const auto at = LiveInodeOffset(found.entry.inode);
            if (!at) continue;
            // The log holds whole blocks, so the inode lies as far into the logged copy as into
            // its table block. With 4096-byte blocks, an inode at 1050880 is 2304 bytes into block
            // 256, and is read at offset + 2304.
            const std::uint64_t inBlock = *at % geometry_.blockSize;
            for (const std::uint64_t offset : (*journal)(*at / geometry_.blockSize)) {
                auto bytes = ReadBytes(volume_, offset + inBlock, geometry_.inodeSize);
                if (!bytes) continue;
                const Ext4Inode inode = DecodeExt4Inode(*bytes);
                // Copies come newest first, so those logged after the blocks were cleared are
                // passed over and the latest one still naming blocks wins.
                if (!inode.IsRegular() || inode.size == 0 || !HasFileBlocks(inode)) continue;
                copy = std::make_pair(offset + inBlock, std::move(*bytes));
                break;
            }
        }
        if (!copy) continue;
        const auto position = static_cast<std::int64_t>(copy->first);
        if (!given.insert(position).second) continue;
        const auto listed = listed_.find(position);
        const std::u16string folder = OrphanedFolderPath(found.folder);
        const std::u16string name = FromUtf8(found.entry.name);
        const auto entryAt = static_cast<std::int64_t>(found.entry.where);
        if (listed != listed_.end()) {
            if (!listed->second) continue;  // the scan named it already
            // The nameless row is already in the sink, so it is renamed in place; adding another
            // would list the file twice.
            sink.UpdateRows([&](FoundFile& row) {
                if (row.position != position || row.folder != u"/(no name)") return;
                row.name = name;
                row.folder = folder;
                row.entryPosition = entryAt;
            });
            continue;
        }
        auto row = RowOf(copy->second, position, entryAt, journal ? *journal : ExtBlockCopies{}, true);
        if (!row) continue;
        row->name = name;
        row->folder = folder;
        sink.AddRow(std::move(*row));
    }
    AddTableCopies(sink);
}

std::optional<FoundFile> ExtOrphanedFolders::RowOf(ByteView inodeBytes, std::int64_t position, std::int64_t entryAt,
                                                   const ExtBlockCopies& copies, bool keepOverwritten) const {
    const Ext4Inode inode = DecodeExt4Inode(inodeBytes);
    const auto runs = ReadExtFileRuns(volume_, geometry_, inode, copies);
    if (!runs) return std::nullopt;
    std::uint64_t blocks = 0, free = 0;
    for (const Ext4Run& run : *runs) {
        // Unwritten runs hold no file data, so they count neither as blocks nor as free.
        if (run.unwritten) continue;
        for (std::uint32_t i = 0; i < run.count; ++i) free += inUse_(run.physical + i) ? 0u : 1u;
        blocks += run.count;
    }
    // A file without counted blocks has nothing to be overwritten and passes here even when
    // keepOverwritten is false.
    if (blocks != 0 && free == 0 && !keepOverwritten) return std::nullopt;
    FoundFile row;
    row.fileSystem = geometry_.kind;
    row.size = inode.size;
    row.position = position;
    row.entryPosition = entryAt;
    row.unixTime = inode.mtime;
    row.hasUnixTime = true;
    row.time = LocalTimeOf(inode.mtime);
    // The share of blocks still free, rounded down: 2 of 3 gives 66. The test for zero blocks also
    // keeps the division defined.
    row.conditionPercent = static_cast<std::int8_t>(blocks == 0 ? 100 : free * 100 / blocks);
    return row;
}

// The inode-table copies' files, each its own entry (no name holds it), unless a listed row is
// that very copy. A copy of a live file names blocks in use and is no row.
void ExtOrphanedFolders::AddTableCopies(ScanSink& sink) {
    for (const auto& [block, where] : tableCopies_) {
        const auto position = static_cast<std::int64_t>(where);
        if (listed_.contains(position)) continue;
        const auto bytes = ReadBytes(volume_, where, geometry_.inodeSize);
        if (!bytes) continue;
        auto row = RowOf(*bytes, position, position, {}, false);
        if (!row) continue;
        row->folder = FromUtf8("/(inode table copy " + std::to_string(block) + ")");
        // With 4096-byte blocks and 256-byte inodes, offset 12800 is 512 bytes into its block, so
        // slot 2.
        row->name = FromUtf8("slot " + std::to_string((where % geometry_.blockSize) / geometry_.inodeSize));
        sink.AddRow(std::move(*row));
    }
}

}  // namespace kestrova
