#include "ntfs/ntfs_unreadable.h"

#include <algorithm>

namespace kestrova {

namespace {

// The pieces a plain restore reads: each run's clusters from where the previous one ended, up
// to `owed` bytes of the file; a gap in the run list ends them, as it ends the restore.
std::vector<FilePiece> ReadPieces(const NtfsFileData& data, std::uint64_t clusterSize, std::uint64_t owed) {
    std::vector<FilePiece> pieces;
    std::uint64_t nextVcn = 0;
    for (const PlacedRun& placed : data.runs) {
        if (placed.firstVcn > nextVcn) break;
        const std::uint64_t skip = nextVcn - placed.firstVcn;
        if (skip >= placed.run.length) continue;
        const std::uint64_t clusters = placed.run.length - skip;
        // A VCN or LCN whose byte offset passes 2^64 lies on no volume.
        const std::uint64_t limit = UINT64_MAX / clusterSize;
        if (clusters > limit || nextVcn > limit - clusters) break;
        const std::uint64_t fileOffset = nextVcn * clusterSize;
        nextVcn += clusters;
        if (fileOffset >= owed) break;
        if (placed.run.sparse || placed.run.firstCluster < 0) continue;
        const auto firstCluster = static_cast<std::uint64_t>(placed.run.firstCluster) + skip;
        if (firstCluster > limit - clusters) continue;
        pieces.push_back({fileOffset, firstCluster * clusterSize, std::min(clusters * clusterSize, owed - fileOffset)});
    }
    return pieces;
}

// Widens each range to the compression units it touches, up to the file's size.
std::vector<OffsetRange> WholeUnits(const std::vector<OffsetRange>& ranges, std::uint64_t unitBytes,
                                    std::uint64_t size) {
    std::vector<OffsetRange> units;
    for (const OffsetRange& range : ranges) {
        const std::uint64_t start = range.start / unitBytes * unitBytes;
        const std::uint64_t lastUnitStart = (range.end - 1) / unitBytes * unitBytes;
        if (lastUnitStart >= size) continue;
        const std::uint64_t end = lastUnitStart + std::min(unitBytes, size - lastUnitStart);
        if (!units.empty() && units.back().end >= start)
            units.back().end = std::max(units.back().end, end);
        else
            units.push_back({start, end});
    }
    return units;
}

}  // namespace

std::vector<OffsetRange> NtfsUnreadableBytes(const Volume& volume, const NtfsFileData& data,
                                             std::uint64_t clusterSize) {
    if (volume.unreadable().empty() || !data.found || data.resident || clusterSize == 0) return {};
    if (!data.Compressed()) {
        const std::uint64_t owed = std::min(data.initializedSize, data.realSize);
        return UnreadableFileRanges(volume.unreadable(), ReadPieces(data, clusterSize, owed));
    }
    auto unitClusters = CompressionUnitClusters(data.compressionUnitShift, clusterSize);
    if (!unitClusters.ok()) return {};
    const std::uint64_t unitBytes = std::uint64_t{unitClusters.value()} * clusterSize;
    // A unit's data clusters lie at its first VCNs: the runs as they lie, up to the real size.
    const std::vector<OffsetRange> clusters =
        UnreadableFileRanges(volume.unreadable(), ReadPieces(data, clusterSize, data.realSize));
    return WholeUnits(clusters, unitBytes, data.realSize);
}

std::optional<std::uint64_t> NtfsClusterOfVcn(const NtfsFileData& data, std::uint64_t vcn) {
    for (const PlacedRun& placed : data.runs) {
        if (vcn < placed.firstVcn || vcn - placed.firstVcn >= placed.run.length) continue;
        if (placed.run.sparse || placed.run.firstCluster < 0) return std::nullopt;
        return static_cast<std::uint64_t>(placed.run.firstCluster) + (vcn - placed.firstVcn);
    }
    return std::nullopt;
}

}  // namespace kestrova
