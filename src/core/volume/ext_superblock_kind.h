// Which of ext2, ext3 and ext4 a superblock is, by its features, as Linux's own tools name it: a
// volume using any feature ext3 lacks (extents, 64bit, flex_bg, huge_file, metadata_csum ...) is
// ext4; else one with a journal is ext3; else ext2. One reader reads all three (it reads the
// features, not the name), but a volume is listed and refused under its own name.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "volume/ext4_superblock_fields.h"
#include "volume/file_system_kind.h"

namespace kestrova::ext_sb {

// compression, filetype, needs_recovery, journal_dev, meta_bg: what ext2 and ext3 may carry.
constexpr std::uint32_t kIncompatOfExt3 = 0x1 | 0x2 | 0x4 | 0x8 | 0x10;
// sparse_super, large_file, btree_dir.
constexpr std::uint32_t kRoCompatOfExt3 = 0x1 | 0x2 | 0x4;
constexpr std::uint32_t kCompatHasJournal = 0x4;

inline FileSystemKind ExtKindOf(ByteView superblock) {
    if ((superblock.Le32(kFeatureIncompat) & ~kIncompatOfExt3) != 0 ||
        (superblock.Le32(kFeatureRoCompat) & ~kRoCompatOfExt3) != 0)
        return FileSystemKind::Ext4;
    return (superblock.Le32(kFeatureCompat) & kCompatHasJournal) != 0 ? FileSystemKind::Ext3 : FileSystemKind::Ext2;
}

}  // namespace kestrova::ext_sb
