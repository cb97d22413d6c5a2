#include "fat32/fat32_condition.h"

#include <algorithm>

namespace kestrova {

std::int8_t Fat32ConditionPercent(const Fat32Table& table, std::uint32_t firstCluster, std::uint64_t size,
                                  std::uint32_t clusterSize, std::span<const OffsetRange> unreadable) {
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
    if (unreadable.empty()) return static_cast<std::int8_t>(free * 100 / clusters);
    // Bytes of free clusters that the disk could not give are lost as surely as reused ones.
    const std::uint64_t lost = UnreadableBytesInClusters(unreadable, clusterSize, [&](std::uint64_t index) {
        const std::uint64_t cluster = std::uint64_t{firstCluster} + index;
        return cluster >= from && cluster < to && table.NextCluster(static_cast<std::uint32_t>(cluster)) == 0;
    });
    return ReadableFreePercent(free, clusters, clusterSize, lost);
}

std::vector<OffsetRange> Fat32UnreadableBytes(const Volume& volume, const Fat32Geometry& geometry,
                                              std::uint32_t firstCluster, std::uint64_t size) {
    if (volume.unreadable().empty() || firstCluster < kFirstDataCluster) return {};
    const FilePiece piece{0, geometry.ClusterPosition(firstCluster), size};
    return UnreadableFileRanges(volume.unreadable(), std::span(&piece, 1));
}

}  // namespace kestrova
