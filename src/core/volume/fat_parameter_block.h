// Byte offsets of the BIOS parameter block that FAT12, FAT16 and FAT32 boot sectors share, and
// of FAT32's extension of it: the classifier and the FAT readers name the same fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace kestrova::fat_bpb {

inline constexpr std::size_t kOemName = 3;             // 8 bytes; NTFS and exFAT write their names here
inline constexpr std::size_t kBytesPerSector = 11;     // 16-bit
inline constexpr std::size_t kSectorsPerCluster = 13;  // 8-bit
inline constexpr std::size_t kReservedSectors = 14;    // 16-bit
inline constexpr std::size_t kNumberOfFats = 16;       // 8-bit
inline constexpr std::size_t kRootEntryCount = 17;     // 16-bit; 0 on FAT32
inline constexpr std::size_t kTotalSectors16 = 19;     // 16-bit; 0 when the 32-bit count holds it
inline constexpr std::size_t kSectorsPerFat16 = 22;    // 16-bit; 0 on FAT32
inline constexpr std::size_t kTotalSectors32 = 32;     // 32-bit
// End of the block FAT12 and FAT16 share; FAT32's extension follows it.
inline constexpr std::size_t kSharedBlockEnd = 36;
inline constexpr std::size_t kSectorsPerFat32 = 36;  // 32-bit, FAT32 only
inline constexpr std::size_t kRootCluster32 = 44;    // 32-bit, FAT32 only

inline bool IsPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The sizes every FAT volume gives: sectors of 512 to 4096 bytes, clusters of a power of two.
inline bool HasFatSectorsAndClusters(ByteView sector) {
    const std::uint64_t bytesPerSector = sector.Le16(kBytesPerSector);
    return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           IsPowerOfTwo(sector.Le8(kSectorsPerCluster));
}

// The total sectors of the 16-bit field, or of the 32-bit one when the 16-bit one is 0.
inline std::uint64_t TotalSectors(ByteView sector) {
    const std::uint64_t sectors = sector.Le16(kTotalSectors16);
    return sectors != 0 ? sectors : sector.Le32(kTotalSectors32);
}

// The bytes the total sectors describe, in the sector's own bytes per sector; 0 past 64 bits.
inline std::uint64_t DescribedBytes(ByteView sector) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(TotalSectors(sector), std::uint64_t{sector.Le16(kBytesPerSector)}, &bytes)) return 0;
    return bytes;
}

}  // namespace kestrova::fat_bpb
