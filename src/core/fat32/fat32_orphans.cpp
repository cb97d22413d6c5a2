// The deep scan of a FAT12/16/32 volume: directory clusters that no walk reaches (their
// folder's entry was overwritten or its parent's chain is gone) are found by reading the free
// space once, in large sequential reads.
#include "fat32/fat32_walk.h"
#include "rows/free_space_scan.h"

namespace kestrova {

std::u16string OrphanedFolderPath(std::uint32_t cluster) {
    std::u16string path = u"/(orphaned folder ";
    for (char digit : std::to_string(cluster)) path += static_cast<char16_t>(digit);
    return path + u")";
}

void Fat32DirectoryWalk::WalkOrphans() {
    // The FAT's free clusters that no walk reached, read in large sequential reads. A subfolder
    // entered on the way claims its clusters, which are then not read.
    UnitGeometry clusters;
    clusters.firstUnitOffset = geometry_.ClusterPosition(kFirstDataCluster);
    clusters.unitSize = geometry_.clusterSize;
    clusters.unitCount = table_.entryCount() > kFirstDataCluster ? table_.entryCount() - kFirstDataCluster : 0;
    clusters.firstUnitNumber = kFirstDataCluster;
    FreeExtentOptions options;
    options.claimed = [this](std::uint64_t unit) {
        const auto cluster = static_cast<std::uint32_t>(unit);
        return !table_.IsFree(cluster) || walked_[cluster];
    };
    FreeSpaceScan freeSpace(volume_, clusters, std::move(options), sink_);
    std::optional<OrphanTrail> trail;
    longNames_.Reset();
    FreeSpaceLook look;
    // A cluster in use or unreadable between two reads ends any folder: the next read then
    // does not follow on from the trail's last cluster.
    look.afterSink = [this, &trail](const FreeExtent& extent) {
        const auto first = static_cast<std::uint32_t>(extent.firstUnit);
        // Only whole clusters can be folders: a piece of a failed read may hold part of one.
        const std::size_t count = extent.WholeUnits(geometry_.clusterSize);
        for (std::size_t i = 0; i < count; ++i)
            VisitOrphanCandidate(
                static_cast<std::uint32_t>(first + i),
                ByteView(extent.bytes).Sub(extent.firstUnitAt + i * geometry_.clusterSize, geometry_.clusterSize),
                trail);
    };
    freeSpace.Run(look);
}

void Fat32DirectoryWalk::VisitOrphanCandidate(std::uint32_t cluster, ByteView bytes,
                                              std::optional<OrphanTrail>& trail) {
    // A deleted subfolder of an orphan, walked meanwhile, has claimed its clusters.
    if (Claimed(cluster)) {
        trail.reset();
        return;
    }
    const bool continues = trail && trail->lastCluster + 1 == cluster;
    Folder folder;
    folder.firstCluster = cluster;
    folder.deleted = true;  // its clusters are free: every file in it is a deleted file
    folder.depth = 1;
    folder.path = OrphanedFolderPath(cluster);
    if (StartsOrphanFolder(bytes, cluster)) {
        folder.parentCluster = DecodeFat32DirEntry(bytes.Sub(kFat32DirEntrySize, kFat32DirEntrySize)).FirstCluster();
        longNames_.Reset();
    } else if (continues && ReadsAsFolderEntries(bytes)) {
        folder = trail->folder;  // long names may run on from the cluster before
    } else if (ReadsAsFolderEntries(bytes) && HoldsDeletedEntry(bytes)) {
        longNames_.Reset();
    } else {
        trail.reset();
        return;
    }
    Claim(cluster);
    if (WalkEntries(folder, bytes, geometry_.ClusterPosition(cluster), 0, 0) == ClusterEnd::AllEntries)
        trail = OrphanTrail{std::move(folder), cluster};
    else
        trail.reset();
}

bool Fat32DirectoryWalk::StartsOrphanFolder(ByteView cluster, std::uint32_t clusterNumber) const {
    Fat32DirEntry dot = DecodeFat32DirEntry(cluster.Sub(0, kFat32DirEntrySize));
    Fat32DirEntry dotDot = DecodeFat32DirEntry(cluster.Sub(kFat32DirEntrySize, kFat32DirEntrySize));
    // A "." naming another cluster is a copy of a folder's first cluster (in a file's data, or
    // left by a move): its entries are that folder's, wherever it lies now.
    return IsDotEntryNamed(dot, ".") && IsDotEntryNamed(dotDot, "..") && dot.FirstCluster() == clusterNumber;
}

bool Fat32DirectoryWalk::HoldsDeletedEntry(ByteView cluster) const {
    for (std::size_t i = 0; i < geometry_.entriesPerCluster; ++i) {
        Fat32DirEntry entry = DecodeFat32DirEntry(cluster.Sub(i * kFat32DirEntrySize, kFat32DirEntrySize));
        if (entry.IsEndMarker()) return false;
        if (entry.IsDeleted() && (entry.attributes & 0x3F) != Fat32DirEntry::kLongName) return true;
    }
    return false;
}

}  // namespace kestrova
