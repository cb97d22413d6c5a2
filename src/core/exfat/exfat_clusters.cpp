/*
 * Turns a first cluster and a length into runs of contiguous clusters, and turns those runs back
 * into volume positions, cluster numbers or file bytes. The two builders add clusters through one
 * helper that merges neighbours and keeps the extent's total equal to the sum of its runs. The
 * readers walk the runs in order, taking each run's size off what remains. Runs hold cluster
 * numbers, so an extent must be used with the geometry it was built from.
 */
#include "exfat/exfat_clusters.h"

#include <algorithm>
#include <unordered_set>

namespace kestrova {

namespace {

// Run {5, 3} followed by cluster 8 grows to {5, 4}, while cluster 10 would start a new run.
void Append(ExfatExtent& extent, std::uint32_t cluster, std::uint64_t count) {
    if (count == 0) return;
    if (!extent.runs.empty()) {
        ExfatRun& last = extent.runs.back();
        if (std::uint64_t{last.firstCluster} + last.clusterCount == cluster) {
            last.clusterCount += count;
            extent.clusterCount += count;
            return;
        }
    }
    extent.runs.push_back(ExfatRun{cluster, count});
    extent.clusterCount += count;
}

// Clusters from cluster to the heap's end.
std::uint64_t ClustersToHeapEnd(const ExfatGeometry& geometry, std::uint32_t cluster) {
    // The cluster must lie in the heap, or the subtraction wraps. With 100 clusters, cluster 2
    // gives 100 and cluster 101 gives 1.
    return std::uint64_t{geometry.clusterCount} - (cluster - kExfatFirstCluster);
}

}  // namespace

// With five clusters wanted and a chain 10, 11, 20, free, the loop keeps {10, 2} and {20, 1}; the
// last two are then taken from 21 on, giving {20, 3}.
ExfatExtent ExfatClustersOf(const ExfatGeometry& geometry, const ClusterChainTable& table, std::uint32_t firstCluster,
                            std::uint64_t length, bool noFatChain) {
    ExfatExtent extent;
    if (length == 0 || !geometry.IsCluster(firstCluster)) return extent;
    const std::uint64_t wanted = std::min(geometry.ClustersFor(length), ClustersToHeapEnd(geometry, firstCluster));
    if (noFatChain) {
        Append(extent, firstCluster, wanted);
        return extent;
    }
    // The clusters met so far stop a loop at its first repeat. Only linked steps are kept, so a
    // deleted file (its chain zeroed) costs one, and a folder no more than its own clusters.
    std::unordered_set<std::uint32_t> met;
    std::uint32_t cluster = firstCluster;
    while (true) {
        met.insert(cluster);
        Append(extent, cluster, 1);
        // Tested before the FAT is asked, so the entry of the last wanted cluster cannot mark the
        // chain broken.
        if (extent.clusterCount >= wanted) return extent;
        const std::uint32_t next = table.NextCluster(cluster);
        if (!geometry.IsCluster(next) || met.count(next) != 0) break;
        cluster = next;
    }
    extent.chainBroken = true;
    const std::uint32_t after = cluster + 1;
    // The chain stopped at the heap's last cluster, so the extent stays shorter than the length.
    if (!geometry.IsCluster(after)) return extent;
    Append(extent, after, std::min(wanted - extent.clusterCount, ClustersToHeapEnd(geometry, after)));
    return extent;
}

ExfatExtent ExfatRootClusters(const ExfatGeometry& geometry, const ClusterChainTable& table,
                              std::uint32_t maxClusters) {
    ExfatExtent extent;
    std::unordered_set<std::uint32_t> met;
    for (std::uint32_t cluster = geometry.rootCluster;
         geometry.IsCluster(cluster) && met.count(cluster) == 0 && extent.clusterCount < maxClusters;
         cluster = table.NextCluster(cluster)) {
        met.insert(cluster);
        Append(extent, cluster, 1);
    }
    return extent;
}

Status ReadExfatExtent(Volume& volume, const ExfatGeometry& geometry, const ExfatExtent& extent, std::uint64_t length,
                       std::vector<std::uint8_t>& bytes) {
    const std::uint64_t held = extent.clusterCount * geometry.clusterSize;
    // The buffer is bounded by the clusters held, not by the claimed length; callers see a cut in
    // its size.
    bytes.assign(static_cast<std::size_t>(std::min(length, held)), 0);
    std::size_t filled = 0;
    for (const ExfatRun& run : extent.runs) {
        if (filled == bytes.size()) break;
        const std::uint64_t runBytes = run.clusterCount * geometry.clusterSize;
        // The last run is cut at the length: 10000 bytes over runs of two and one 4096-byte
        // clusters read 8192, then 1808.
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(runBytes, bytes.size() - filled));
        auto read = volume.ReadAt(geometry.ClusterPosition(run.firstCluster), std::span(bytes.data() + filled, wanted));
        if (!read.ok()) return read.error();
        if (read.value() != wanted) return SystemError(EIO, "a cluster lies past the volume's end");
        filled += wanted;
    }
    return {};
}

std::uint64_t ExfatExtentPosition(const ExfatGeometry& geometry, const ExfatExtent& extent, std::uint64_t offset) {
    for (const ExfatRun& run : extent.runs) {
        const std::uint64_t runBytes = run.clusterCount * geometry.clusterSize;
        if (offset < runBytes) return geometry.ClusterPosition(run.firstCluster) + offset;
        offset -= runBytes;
    }
    // Geometry from MakeExfatGeometry puts the heap after the FATs, so 0 is no position inside it.
    return 0;
}

// For runs {10, 2} and {20, 1}, index 2 gives cluster 20 and index 3 gives nothing.
std::optional<std::uint32_t> ExfatExtentCluster(const ExfatExtent& extent, std::uint64_t index) {
    for (const ExfatRun& run : extent.runs) {
        if (index < run.clusterCount) return static_cast<std::uint32_t>(run.firstCluster + index);
        index -= run.clusterCount;
    }
    return std::nullopt;
}

std::vector<OffsetRange> ExfatUnreadableBytes(const Volume& volume, const ExfatGeometry& geometry,
                                              const ExfatExtent& extent, std::uint64_t length) {
    if (volume.unreadable().empty()) return {};
    std::vector<FilePiece> pieces;
    std::uint64_t fileOffset = 0;
    for (const ExfatRun& run : extent.runs) {
        if (fileOffset >= length) break;
        // Cut at the length, so unreadable bytes in the last cluster's unused tail are not counted
        // against the file.
        const std::uint64_t runBytes = std::min(run.clusterCount * geometry.clusterSize, length - fileOffset);
        pieces.push_back({fileOffset, geometry.ClusterPosition(run.firstCluster), runBytes});
        fileOffset += runBytes;
    }
    return UnreadableFileRanges(volume.unreadable(), pieces);
}

}  // namespace kestrova
