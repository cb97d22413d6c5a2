/*
 * Finds where inline data continues past i_block by one walk over the attribute entries after the
 * inode's extra fields, which gives a file the bytes and a folder their offsets from the inode's
 * start.
 */
#include "ext4/ext4_inline.h"

namespace kestrova {

namespace {

constexpr std::size_t kGoodOldInodeSize = 128;
constexpr std::size_t kExtraIsize = 0x80;
constexpr std::size_t kBlock = 0x28, kBlockSize = 60;
constexpr std::size_t kParentSize = 4;
constexpr std::uint32_t kAttributeMagic = 0xEA020000;
constexpr std::size_t kEntryHeader = 16;
constexpr std::uint8_t kSystemIndex = 7;

// Where the system.data value lies in inode's bytes, or {0, 0}.
Ext4InlineArea TailArea(ByteView inode) {
    const std::size_t start = kGoodOldInodeSize + inode.Le16(kExtraIsize);
    if (inode.size() <= kGoodOldInodeSize || !inode.Has(start, 4) || inode.Le32(start) != kAttributeMagic) return {};
    // Values are placed from the first entry on; the entries end with four zero bytes.
    const std::size_t first = start + 4;
    for (std::size_t at = first; inode.Has(at, kEntryHeader) && inode.Le32(at) != 0;) {
        const std::uint8_t nameLength = inode.Le8(at);
        const std::size_t valueOffset = inode.Le16(at + 2), valueSize = inode.Le32(at + 8);
        if (inode.Le8(at + 1) == kSystemIndex && inode.Equals(at + kEntryHeader, "data", 4) && nameLength == 4) {
            // A nonzero word at 4 puts the value in another inode, so it is refused here.
            if (inode.Le32(at + 4) != 0 || !inode.Has(first, valueOffset) || !inode.Has(first + valueOffset, valueSize))
                return {};
            // With 32 extra bytes, first is 164, so a value offset of 40 gives 204.
            return {first + valueOffset, valueSize};
        }
        // Entries are padded to 4 bytes: a 4-byte name takes 20, a 5-byte one 24. A step is never
        // under 16, so the walk ends.
        at += (kEntryHeader + nameLength + 3) / 4 * 4;
    }
    return {};
}

}  // namespace

ByteView Ext4InlineDataTail(ByteView inode) {
    const Ext4InlineArea area = TailArea(inode);
    return inode.Sub(area.offset, area.size);
}

void Ext4InlineFolderAreas(ByteView inode, Ext4InlineArea (&areas)[2]) {
    // Leaves 56 bytes, from offset 44 on.
    areas[0] = {kBlock + kParentSize, kBlockSize - kParentSize};
    areas[1] = TailArea(inode);
}

}  // namespace kestrova
