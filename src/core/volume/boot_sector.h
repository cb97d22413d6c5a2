// The 512-byte boot sector that every recovery command reads first, and the two tests that
// decide which file system receives the volume.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

constexpr std::size_t kBootSectorSize = 512;
using BootSectorBytes = std::array<std::uint8_t, kBootSectorSize>;

// "NTFS" in the first four bytes of the OEM name at offset 3.
bool IsNtfsBootSector(ByteView sector);

// FAT32 is recognised by its BIOS parameter block, whatever OEM name the formatter wrote
// ("MSWIN4.1", "mkfs.fat", blanks): a plausible bytes-per-sector (11) and sectors-per-cluster
// (13), a root-entry count of 0 (17), a 16-bit sectors-per-FAT of 0 (22) and a non-zero
// 32-bit sectors-per-FAT (36). FAT12/16 keep a root-entry count and a 16-bit FAT size; exFAT
// zeroes the whole parameter block.
bool IsFat32BootSector(ByteView sector);

// What a boot sector holds, by the rules above, for every place that must choose a reader or
// name a file system. FAT12 and FAT16 keep a root-entry count (17) and a 16-bit FAT size (22);
// of those, fewer than 4085 clusters is FAT12. exFAT writes "EXFAT   " at offset 3.
enum class BootSectorKind { Ntfs, Fat32, Fat16, Fat12, ExFat, Other };
BootSectorKind ClassifyBootSector(ByteView sector);
// "NTFS", "FAT32", "FAT16", "FAT12", "exFAT" or "other".
const char* BootSectorKindName(BootSectorKind kind);

}  // namespace kestrova
