// The FAT32 boot sector's BIOS parameter block and the geometry derived from it: where the first
// allocation table lies, where the data region starts and where each cluster is.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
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

// Cluster numbers from 2 to this value are clusters; 0x0FFFFFF7 marks a bad cluster and
// 0x0FFFFFF8..0x0FFFFFFF the end of a chain.
constexpr std::uint32_t kLastChainCluster = 0x0FFFFFEF;
constexpr std::uint32_t kFirstDataCluster = 2;
constexpr std::uint32_t kMaxClusterSize = 128 * 4096;

struct Fat32Geometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusterSize = 0;        // bytes per sector x sectors per cluster, at most 512 KiB
    std::uint32_t entriesPerCluster = 0;  // cluster size / 32
    std::uint64_t fatPosition = 0;        // byte offset of the first FAT copy
    std::uint64_t fatSize = 0;            // bytes of one FAT copy
    std::uint64_t firstDataSector = 0;
    std::uint64_t dataRegionStart = 0;  // byte offset of cluster 2
    // How many table entries describe clusters that lie on the volume (at most the FAT's own
    // entry count): only these are loaded, and a cluster number at or above it is no cluster.
    std::uint32_t tableEntryCount = 0;
    // The root directory's first cluster: offset 44 when it names a cluster, else cluster 2.
    std::uint32_t rootCluster = kFirstDataCluster;
    // FAT12 and FAT16 keep the root directory in a fixed region between the tables and cluster 2
    // instead of a cluster chain: rootEntryCount 32-byte entries from rootRegionPosition. Both
    // are 0 on FAT32.
    std::uint64_t rootRegionPosition = 0;
    std::uint32_t rootEntryCount = 0;

    bool HasFixedRoot() const { return rootEntryCount != 0; }

    // Byte offset of cluster n (n >= 2); computed in 64 bits, it cannot overflow for any n.
    std::uint64_t ClusterPosition(std::uint32_t cluster) const {
        return ((std::uint64_t{cluster} - kFirstDataCluster) * sectorsPerCluster + firstDataSector) * bytesPerSector;
    }
};

// The geometry of a volume of volumeSize bytes, or the problem that refuses the volume: zero
// or oversized sectors and clusters, no allocation table, or a table that does not fit inside
// the volume. Nothing is allocated here, so a damaged boot sector is refused before any large
// buffer exists.
Result<Fat32Geometry, ReadProblem> MakeFat32Geometry(const Fat32BootSector& bootSector, std::uint64_t volumeSize);

}  // namespace kestrova
