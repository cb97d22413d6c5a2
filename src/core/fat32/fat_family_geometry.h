// What the FAT family shares: the geometry of a FAT12, FAT16 or FAT32 volume (FAT12 and FAT16
// with a fixed root directory region between the allocation tables and cluster 2), which kind
// of FAT a boot sector describes, and the BIOS parameter block of the small cards and floppies.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "rows/read_problem.h"
#include "volume/boot_sector.h"

namespace kestrova {

enum class FatKind : std::uint8_t { Fat12, Fat16, Fat32 };

// The fields of a FAT12/16 boot sector that listing and restoring read; all little-endian.
struct Fat12Or16BootSector {
    std::uint16_t bytesPerSector = 0;    // offset 11
    std::uint8_t sectorsPerCluster = 0;  // offset 13
    std::uint16_t reservedSectors = 0;   // offset 14: the sectors before the first FAT
    std::uint8_t numberOfFats = 0;       // offset 16
    std::uint16_t rootEntryCount = 0;    // offset 17: 32-byte entries of the fixed root directory
    std::uint16_t totalSectors16 = 0;    // offset 19: 0 when the count needs offset 32
    std::uint16_t sectorsPerFat = 0;     // offset 22
    std::uint32_t totalSectors32 = 0;    // offset 32

    std::uint32_t TotalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
};

Fat12Or16BootSector DecodeFat12Or16BootSector(ByteView sector);

// The clusters the parameter block gives: the sectors after the root directory region,
// whole clusters only; 0 when the regions before it already exceed the volume's sectors.
std::uint32_t Fat12Or16ClusterCount(const Fat12Or16BootSector& bootSector);

// Which FAT a boot sector describes, or nothing for one that is no FAT (NTFS and exFAT
// included) or that another kind's rules accept as well: ClassifyBootSector's answer, in the
// FAT readers' terms.
std::optional<FatKind> ClassifyFatBootSector(ByteView sector);

// Cluster numbers from 2 up name clusters; FAT32 keeps 0x0FFFFFF7 for a bad cluster and
// 0x0FFFFFF8..0x0FFFFFFF for the end of a chain, FAT12 and FAT16 the same marks in 12 and 16 bits.
constexpr std::uint32_t kFirstDataCluster = 2;
constexpr std::uint32_t kLastChainCluster = 0x0FFFFFEF;
constexpr std::uint32_t kMaxClusterSize = 128 * 4096;

// FAT12 and FAT16 keep the root directory in a fixed region between the tables and cluster 2
// instead of a cluster chain.
struct FixedRootRegion {
    std::uint64_t position = 0;    // byte offset of the region
    std::uint32_t entryCount = 0;  // its 32-byte entries
    std::uint64_t size = 0;        // its bytes: the entries, rounded up to whole sectors
};

// Where a FAT12, FAT16 or FAT32 volume keeps its table, its clusters and its root directory.
struct FatGeometry {
    FatKind kind = FatKind::Fat32;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusterSize = 0;        // bytes per sector x sectors per cluster, at most 512 KiB
    std::uint32_t entriesPerCluster = 0;  // cluster size / 32
    std::uint64_t fatPosition = 0;        // byte offset of the first FAT copy
    std::uint64_t fatSize = 0;            // bytes of one FAT copy
    std::uint64_t dataRegionStart = 0;    // byte offset of cluster 2
    // FAT12/16: the clusters the parameter block gives, which decide the kind. FAT32 does not
    // need it (0).
    std::uint32_t clusterCount = 0;
    // How many table entries describe clusters that the FAT holds and that lie on the volume:
    // only these are loaded, and a cluster number at or above it is no cluster.
    std::uint32_t tableEntryCount = 0;
    // FAT32: the root directory's first cluster (offset 44 when it names a cluster, else 2).
    // FAT12/16: 0, what the ".." entry of a folder in the root names.
    std::uint32_t rootCluster = 0;
    // FAT12/16's root directory; nothing on FAT32, whose root is a cluster chain.
    std::optional<FixedRootRegion> fixedRoot;

    bool HasFixedRoot() const { return fixedRoot.has_value(); }
    // Byte offset of cluster n (n >= 2); computed in 64 bits, it cannot overflow for any n.
    std::uint64_t ClusterPosition(std::uint32_t cluster) const {
        return dataRegionStart + (std::uint64_t{cluster} - kFirstDataCluster) * clusterSize;
    }
    // The bytes of a volume of volumeSize bytes from cluster n (n >= 2) on: the most a file that
    // starts there can hold.
    std::uint64_t BytesFrom(std::uint32_t cluster, std::uint64_t volumeSize) const {
        const std::uint64_t position = ClusterPosition(cluster);
        return position < volumeSize ? volumeSize - position : 0;
    }
};

// The geometry of a FAT12/16 volume of volumeSize bytes, or the refusal that names the field
// that does not fit: sectors outside 512..4096 bytes, sectors per cluster that are no power of
// two, no FAT or no root directory, regions past the volume's end, or no clusters. Nothing is
// read or allocated here.
Result<FatGeometry, ReadProblem> MakeFat12Or16Geometry(const Fat12Or16BootSector& bootSector, std::uint64_t volumeSize);

}  // namespace kestrova
