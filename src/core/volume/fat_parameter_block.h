// Byte offsets of the BIOS parameter block that FAT12, FAT16 and FAT32 boot sectors share, and
// of FAT32's extension of it: the classifier and the FAT readers name the same fields.
#pragma once

#include <cstddef>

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

}  // namespace kestrova::fat_bpb
