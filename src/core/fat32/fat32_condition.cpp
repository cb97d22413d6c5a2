#include "fat32/fat32_condition.h"

#include <algorithm>

namespace kestrova {

std::int8_t Fat32ConditionPercent(const Fat32Table& table, std::uint32_t firstCluster, std::uint64_t size,
                                  std::uint32_t clusterSize) {
    if (clusterSize == 0) return -1;
    if (size == 0) return 100;
    const std::uint64_t clusters = (size - 1) / clusterSize + 1;  // size is at most 4 GiB - 1
    // Only clusters the table holds can be free; the rest lie off the volume and count as
    // taken. Looking at those alone keeps a damaged entry claiming 4 GiB on a small volume from
    // costing millions of steps per row.
    const std::uint64_t from = std::max<std::uint64_t>(firstCluster, kFirstDataCluster);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{firstCluster} + clusters, table.entryCount());
    std::uint64_t free = 0;
    for (std::uint64_t cluster = from; cluster < to; ++cluster)
        if (table.NextCluster(static_cast<std::uint32_t>(cluster)) == 0) ++free;
    return static_cast<std::int8_t>(free * 100 / clusters);
}

}  // namespace kestrova
