/*
 * Sweeps the live inode tables group by group for deleted inodes whose block pointers survive, and
 * decides whether restoring one calls for the journal. The sweep decodes each slot, filters it and
 * keeps the raw bytes with their volume offset, so the inode can be decoded again without another
 * read. Indirect block copies are asked of the journal only for inodes that have such blocks; for
 * others it is not touched.
 */
#include "ext4/ext_deleted_inodes.h"

#include <algorithm>
#include <map>
#include <memory>

#include "ext4/ext4_journal.h"

namespace kestrova {

namespace {

constexpr std::size_t kFirstIndirectPointer = 12 * 4;
constexpr std::size_t kIndirectPointers = 3;
constexpr std::size_t kChunkInodes = 4096;  // inodes read at once from a table

bool HasIndirectBlocks(const Ext4Inode& inode) {
    if (inode.HasExtents()) return false;
    for (std::size_t index = 0; index < kIndirectPointers; ++index)
        if (inode.blockArea.Le32(kFirstIndirectPointer + index * 4) != 0) return true;
    return false;
}

bool IsDeletedFileWithBlocks(const Ext4Inode& inode) {
    return (inode.IsRegular() || inode.IsDirectory()) && inode.links == 0 && inode.dtime != 0 && inode.size != 0 &&
           HasFileBlocks(inode);
}

}  // namespace

std::vector<ExtDeletedInode> FindExtDeletedInodes(Volume& volume, const Ext4Geometry& geometry,
                                                  const std::vector<Ext4GroupBitmap>& groups) {
    std::vector<ExtDeletedInode> found;
    std::vector<std::uint8_t> chunk;
    for (std::uint32_t group = 0; group < groups.size(); ++group) {
        if (groups[group].inodeTable == 0) continue;
        const std::uint64_t table = geometry.BlockOffset(groups[group].inodeTable);
        for (std::uint64_t first = 0; first < geometry.inodesPerGroup; first += kChunkInodes) {
            // The last chunk is shorter: 10000 inodes per group are read as 4096, 4096 and 1808.
            const std::uint64_t count = std::min<std::uint64_t>(kChunkInodes, geometry.inodesPerGroup - first);
            chunk.resize(count * geometry.inodeSize);
            const std::uint64_t offset = table + first * geometry.inodeSize;
            auto read = volume.ReadAt(offset, chunk);
            // A failed read loses this chunk only; the sweep goes on with the next.
            if (!read.ok()) continue;
            const ByteView bytes(chunk.data(), read.value());
            // After a short read the whole inodes that arrived are still examined, and one cut off
            // at the end is not.
            for (std::uint64_t slot = 0; (slot + 1) * geometry.inodeSize <= bytes.size(); ++slot) {
                // Inode numbers start at 1: with 8192 per group, slot 0 of the chunk at 4096 in
                // group 2 is 16384 + 4096 + 0 + 1 = 20481.
                const std::uint64_t number = std::uint64_t{group} * geometry.inodesPerGroup + first + slot + 1;
                if (number > geometry.inodesCount) break;
                const ByteView inodeBytes = bytes.Sub(slot * geometry.inodeSize, geometry.inodeSize);
                if (!IsDeletedFileWithBlocks(DecodeExt4Inode(inodeBytes))) continue;
                found.push_back({static_cast<std::uint32_t>(number), offset + slot * geometry.inodeSize,
                                 std::vector<std::uint8_t>(inodeBytes.data(), inodeBytes.data() + inodeBytes.size())});
            }
        }
    }
    return found;
}

ExtBlockCopies ExtIndirectCopiesFor(const Ext4Inode& inode, ExtJournalCopies& journal) {
    if (!HasIndirectBlocks(inode)) return {};
    return journal.Copies();
}

}  // namespace kestrova
