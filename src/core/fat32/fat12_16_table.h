// The FAT12 and FAT16 allocation tables. Both are small (at most 6 KiB and 128 KiB of entries
// that name clusters): the first copy is kept as its bytes and each entry is decoded when asked
// for. Entry n describes cluster n: 0 free, 2 up to the bad-cluster mark the next cluster of its
// chain, the bad-cluster mark (0xFF7 / 0xFFF7), and above it the end of a chain.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "fat32/cluster_chain_table.h"
#include "fat32/fat_family_geometry.h"
#include "volume/volume.h"

namespace kestrova {

// Entry n of a FAT12 table: 12 bits packed two to three bytes, so entry n starts at byte
// n * 3 / 2; an even n takes the low 12 bits of the 16-bit value there, an odd n the high 12.
// An entry outside the bytes reads as 0 (free), which ends a chain.
std::uint32_t DecodeFat12Entry(ByteView table, std::uint32_t cluster);
// Entry n of a FAT16 table: the 16-bit value at byte 2 * n; 0 outside the bytes.
std::uint32_t DecodeFat16Entry(ByteView table, std::uint32_t cluster);

constexpr std::uint32_t kFat12BadCluster = 0xFF7;
constexpr std::uint32_t kFat16BadCluster = 0xFFF7;

class Fat12Or16Table final : public ClusterChainTable {
public:
    Fat12Or16Table() = default;
    // A table of the given bytes (the first FAT copy) for entryCount clusters.
    Fat12Or16Table(FatKind kind, std::vector<std::uint8_t> bytes, std::uint32_t entryCount);

    FatKind kind() const { return kind_; }
    // Entry n as stored, or 0 (free) for n at or above the entry count.
    std::uint32_t NextCluster(std::uint32_t cluster) const override;
    // The entries' bytes as on disk: one and a half bytes an entry on FAT12, two on FAT16.
    std::size_t StorageBytes() const override { return bytes_.capacity(); }
    std::uint32_t BadClusterMark() const { return kind_ == FatKind::Fat12 ? kFat12BadCluster : kFat16BadCluster; }
    bool IsEndOfChain(std::uint32_t entry) const { return entry > BadClusterMark(); }
    bool IsBadCluster(std::uint32_t entry) const { return entry == BadClusterMark(); }
    // The clusters of the chain from first, in order: it ends at an end-of-chain mark, a free or
    // bad entry, a cluster the table does not describe, or after maxClusters clusters, so a
    // chain that loops back on itself ends too.
    std::vector<std::uint32_t> Chain(std::uint32_t first, std::uint32_t maxClusters) const;

private:
    FatKind kind_ = FatKind::Fat16;
    std::vector<std::uint8_t> bytes_;
};

// Reads the first FAT copy's entries for the volume's clusters with one read, into memory of
// their size. The error keeps the errno of the failed call.
Result<Fat12Or16Table> LoadFat12Or16Table(Volume& volume, const FatGeometry& geometry);

}  // namespace kestrova
