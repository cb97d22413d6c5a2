/*
 * Judges whether a block of unknown content is a piece of an inode table and, if so, gives the
 * places of the regular files in it. The slots vouch for each other: one that is neither empty nor
 * a plausible inode rejects the whole block, files already found included. Plausible slots that
 * are no use for recovery, such as folders or empty files, are merely passed over. An empty result
 * therefore means either no table or no usable file.
 */
#include "ext4/ext_inode_table_copies.h"

#include "ext4/ext4_inode.h"
#include "ext4/ext_block_map.h"

namespace kestrova {

namespace {

constexpr std::size_t kBaseInode = 128;
constexpr std::size_t kBlocksLo = 0x1C;
constexpr std::uint16_t kExtentMagic = 0xF30A;
constexpr std::uint16_t kMaxRootEntries = 4;
constexpr unsigned kMaxDepth = 5;
constexpr std::uint16_t kMaxLinks = 65000;

// Looks at the base inode only, so a larger slot with bytes set just past it still counts as
// empty.
bool IsEmpty(ByteView slot) {
    for (std::size_t at = 0; at < kBaseInode; ++at)
        if (slot.Le8(at) != 0) return false;
    return true;
}

bool KnownType(std::uint16_t mode) {
    switch (mode & 0xF000) {
        case 0x1000:
        case 0x2000:
        case 0x4000:
        case 0x6000:
        case 0x8000:
        case 0xA000:
        case 0xC000:
            return true;
        default:
            return false;
    }
}

// Whether an extent root or a block map names blocks of the volume only.
bool BlocksFit(const Ext4Inode& inode, const Ext4Geometry& geometry) {
    const ByteView root = inode.blockArea;
    if (inode.HasExtents()) {
        const std::uint16_t entries = root.Le16(2);
        if (root.Le16(0) != kExtentMagic || entries == 0 || entries > kMaxRootEntries || root.Le16(6) > kMaxDepth)
            return false;
        for (std::uint16_t index = 0; index < entries; ++index) {
            const ByteView entry = root.Sub(12 + std::size_t{index} * 12, 12);
            // Depth 0 entries are extents and deeper ones point to tree blocks, with the block
            // number's halves at different offsets: a high half of 1 and a low half of 5 give
            // 4294967301.
            const std::uint64_t block = root.Le16(6) == 0 ? entry.Le32(8) | (std::uint64_t{entry.Le16(6)} << 32)
                                                          : entry.Le32(4) | (std::uint64_t{entry.Le16(8)} << 32);
            if (block == 0 || block >= geometry.blockCount) return false;
        }
        return true;
    }
    // A zero pointer passes as a hole, but a map of nothing but holes fails below.
    for (std::size_t at = 0; at < 60; at += 4)
        if (root.Le32(at) >= geometry.blockCount) return false;
    return HasBlockPointers(root);
}

}  // namespace

std::vector<ExtInodeTableCopy> ExtInodeTableCopiesIn(ByteView block, std::uint64_t where,
                                                     const Ext4Geometry& geometry) {
    std::vector<ExtInodeTableCopy> files;
    if (geometry.inodeSize < kBaseInode) return files;
    const std::size_t slots = block.size() / geometry.inodeSize;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        const ByteView bytes = block.Sub(slot * geometry.inodeSize, geometry.inodeSize);
        if (IsEmpty(bytes)) continue;
        const Ext4Inode inode = DecodeExt4Inode(bytes);
        const bool linked = inode.links != 0 && inode.links <= kMaxLinks && inode.dtime == 0;
        const bool deleted = inode.links == 0 && inode.dtime != 0;
        // A used slot must be clearly linked or clearly deleted; links and a deletion time
        // together, or neither, match no inode state accepted here.
        if (!KnownType(inode.mode) || (!linked && !deleted)) return {};
        if (!inode.IsRegular() || inode.size == 0 || inode.HasInlineData()) continue;
        if (bytes.Le32(kBlocksLo) == 0 || !HasFileBlocks(inode)) continue;
        if (!BlocksFit(inode, geometry)) return {};
        files.push_back({where + slot * geometry.inodeSize, static_cast<std::uint32_t>(slot)});
    }
    return files;
}

}  // namespace kestrova
