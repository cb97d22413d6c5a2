// The fields of ext2/3/4's superblock that the signature and the reader read, at their offsets
// within the superblock (which starts at byte 1024 of the volume).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace kestrova::ext_sb {

constexpr std::size_t kOffset = 1024;
constexpr std::size_t kSize = 1024;
constexpr std::uint16_t kMagicValue = 0xEF53;
// Block sizes of 1 KiB to 64 KiB.
constexpr std::uint32_t kMaxLogBlockSize = 6;

constexpr std::size_t kInodesCount = 0x00;
constexpr std::size_t kBlocksCountLo = 0x04;
constexpr std::size_t kFirstDataBlock = 0x14;
constexpr std::size_t kLogBlockSize = 0x18;
constexpr std::size_t kBlocksPerGroup = 0x20;
constexpr std::size_t kInodesPerGroup = 0x28;
constexpr std::size_t kMagic = 0x38;
constexpr std::size_t kRevLevel = 0x4C;
constexpr std::size_t kInodeSize = 0x58;
constexpr std::size_t kFeatureCompat = 0x5C;
constexpr std::size_t kFeatureIncompat = 0x60;
constexpr std::size_t kFeatureRoCompat = 0x64;
constexpr std::size_t kDescSize = 0xFE;
constexpr std::size_t kBlocksCountHi = 0x150;

constexpr std::uint32_t kIncompat64Bit = 0x80;

inline std::uint64_t BlockCount(ByteView superblock) {
    std::uint64_t count = superblock.Le32(kBlocksCountLo);
    if ((superblock.Le32(kFeatureIncompat) & kIncompat64Bit) != 0)
        count |= std::uint64_t{superblock.Le32(kBlocksCountHi)} << 32;
    return count;
}

}  // namespace kestrova::ext_sb
