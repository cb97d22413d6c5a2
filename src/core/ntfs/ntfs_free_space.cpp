#include "ntfs/ntfs_free_space.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "ntfs/ntfs_previous_records.h"
#include "rows/free_space_scan.h"

namespace kestrova {

ReadOutcome ReadNtfsFreeSpace(Volume& volume, const NtfsBootSector& boot, NtfsClusterBitmap bitmap,
                              NtfsListedClusters listed, std::u16string_view filter, ScanSink& sink) {
    const std::uint64_t clusterSize = boot.ClusterSize();
    if (clusterSize == 0 || clusterSize > UINT32_MAX) return ReadOutcome::Done;
    sink.ListedStarts(std::move(listed.starts));

    UnitGeometry geometry;
    geometry.unitSize = static_cast<std::uint32_t>(clusterSize);
    geometry.unitCount = std::min(bitmap.clusterCount(), volume.Size() / clusterSize);
    auto held = std::make_unique<NtfsClusterBitmap>(std::move(bitmap));
    FreeExtentOptions options;
    // Asked for every cluster while the free ones are counted; nothing claims a cluster later.
    options.claimed = [&held](std::uint64_t cluster) { return held && held->InUse(cluster); };
    options.claimedRanges = std::move(listed.ranges);
    FreeSpaceScan freeSpace(volume, geometry, std::move(options), sink);
    held.reset();

    PreviousRecordFinder previous;
    std::size_t noted = 0;
    std::vector<std::uint64_t> starts;
    FreeSpaceLook look;
    look.beforeSink = [&](const FreeExtent& extent) {
        previous.Feed(extent.offset, ByteView(extent.bytes));
        // A file of the previous file system is its record's row, not a carved one too; its
        // records lie in the old MFT, which comes before most of its files' data.
        starts.clear();
        for (; noted < previous.recordsFound(); ++noted)
            if (auto cluster = previous.records()[noted].firstDataCluster;
                cluster && *cluster <= UINT64_MAX / clusterSize)
                starts.push_back(*cluster * clusterSize);
        if (!starts.empty()) sink.ListedStarts(starts);
    };
    const ReadOutcome outcome = freeSpace.Run(look);
    previous.Finish();
    // Clusters that were not free when counted are in use now (or hold a listed row's bytes).
    PreviousRecordFinder::CurrentVolume current;
    current.clusterSize = clusterSize;
    current.clusters = boot.ClustersOn(volume.Size());
    current.volume = &volume;
    current.inUse = [&freeSpace](std::uint64_t first, std::uint64_t count) {
        return count - freeSpace.reader().CountedFreeIn(first, count);
    };
    std::vector<FoundFile> rows = previous.Rows(current, filter);
    for (FoundFile& row : rows) sink.AddRow(std::move(row));
    return outcome;
}

}  // namespace kestrova
