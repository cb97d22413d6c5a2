#include "fat32/fat32_condition.h"

namespace kestrova {

std::int8_t Fat32ConditionPercent(const Fat32Table& table, std::uint32_t firstCluster, std::uint64_t size,
                                  std::uint32_t clusterSize) {
    if (clusterSize == 0) return -1;
    if (size == 0) return 100;
    const std::uint64_t clusters = (size - 1) / clusterSize + 1;  // size is at most 4 GiB - 1
    std::uint64_t free = 0;
    for (std::uint64_t k = 0; k < clusters; ++k) {
        const std::uint64_t cluster = std::uint64_t{firstCluster} + k;
        if (cluster < kFirstDataCluster || cluster >= table.entryCount()) continue;
        if (table.NextCluster(static_cast<std::uint32_t>(cluster)) == 0) ++free;
    }
    return static_cast<std::int8_t>(free * 100 / clusters);
}

}  // namespace kestrova
