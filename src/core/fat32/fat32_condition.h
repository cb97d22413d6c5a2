// How much of a deleted FAT32 file's data is still free on the volume: the restore reads the
// clusters that follow the first one contiguously, so those are the clusters that count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_table.h"
#include "volume/volume.h"

namespace kestrova {

// The share (0..100, rounded down) of the ceil(size / clusterSize) clusters from firstCluster on
// that the FAT marks free (entry 0), less the unreadable bytes (offsets in the file) that lie in
// those free clusters. A cluster the table does not hold counts as taken. An empty file loses
// nothing: 100. clusterSize 0 gives -1 (unknown).
std::int8_t Fat32ConditionPercent(const Fat32Table& table, std::uint32_t firstCluster, std::uint64_t size,
                                  std::uint32_t clusterSize, std::span<const OffsetRange> unreadable = {});

// The file's bytes that lie in the volume's unreadable ranges, as offsets in the file: the
// size bytes a restore copies contiguously from firstCluster's position on.
std::vector<OffsetRange> Fat32UnreadableBytes(const Volume& volume, const Fat32Geometry& geometry,
                                              std::uint32_t firstCluster, std::uint64_t size);

}  // namespace kestrova
