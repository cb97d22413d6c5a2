// How much of a deleted FAT32 file's data is still free on the volume: the restore reads the
// clusters that follow the first one contiguously, so those are the clusters that count.
#pragma once

#include <cstdint>

#include "fat32/fat32_table.h"

namespace kestrova {

// The share (0..100, rounded down) of the ceil(size / clusterSize) clusters from firstCluster on
// that the FAT marks free (entry 0). A cluster the table does not hold counts as taken. An
// empty file loses nothing: 100. clusterSize 0 gives -1 (unknown).
std::int8_t Fat32ConditionPercent(const Fat32Table& table, std::uint32_t firstCluster, std::uint64_t size,
                                  std::uint32_t clusterSize);

}  // namespace kestrova
