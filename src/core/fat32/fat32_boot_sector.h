// The FAT32 boot sector's BIOS parameter block and the geometry derived from it: where the first
// allocation table lies, where the data region starts and where the root directory begins.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "fat32/fat_family_geometry.h"
#include "rows/file_system_reader.h"

namespace kestrova {

// The fields of the boot sector that the scan and the restore read; all little-endian.
struct Fat32BootSector {
    std::uint16_t bytesPerSector = 0;    // offset 11
    std::uint8_t sectorsPerCluster = 0;  // offset 13
    std::uint16_t reservedSectors = 0;   // offset 14: the sectors before the first FAT
    std::uint8_t numberOfFats = 0;       // offset 16
    std::uint32_t sectorsPerFat = 0;     // offset 36
    std::uint32_t rootCluster = 0;       // offset 44: the root directory's first cluster
};

Fat32BootSector DecodeFat32BootSector(ByteView sector);

// The geometry of a volume of volumeSize bytes, or the problem that refuses the volume: zero
// or oversized sectors and clusters, no allocation table, or a table that does not fit inside
// the volume. Nothing is allocated here, so a damaged boot sector is refused before any large
// buffer exists.
Result<FatGeometry, ReadProblem> MakeFat32Geometry(const Fat32BootSector& bootSector, std::uint64_t volumeSize);

}  // namespace kestrova
