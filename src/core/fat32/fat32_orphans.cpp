// The deep scan of a FAT12/16/32 volume: directory clusters that no walk reaches (their
// folder's entry was overwritten or its parent's chain is gone) are found by reading the free
// space once, in large sequential reads.
#include <algorithm>

#include "fat32/fat32_walk.h"

namespace kestrova {

namespace {

// Free space is read this many bytes at a time (at least one cluster): large enough that the
// device streams, small enough that the bytes are still in the processor's cache when they are
// looked at (4 MiB reads took 1.3 x as long on a 2 GB card) and Cancel answers at once.
constexpr std::uint64_t kFreeSpaceReadBytes = std::uint64_t{1} << 20;

}  // namespace

std::u16string OrphanedFolderPath(std::uint32_t cluster) {
    std::u16string path = u"/(orphaned folder ";
    for (char digit : std::to_string(cluster)) path += static_cast<char16_t>(digit);
    return path + u")";
}

Fat32DirectoryWalk::ClusterRun Fat32DirectoryWalk::NextUnreachedFreeRun(std::uint32_t cluster) const {
    const std::uint32_t end = table_.entryCount();
    auto unreached = [&](std::uint32_t c) { return table_.NextCluster(c) == 0 && !walked_[c]; };
    cluster = std::max(cluster, kFirstDataCluster);
    while (cluster < end && !unreached(cluster)) ++cluster;
    ClusterRun run{cluster, 0};
    while (cluster < end && unreached(cluster)) {
        ++cluster;
        ++run.count;
    }
    return run;
}

bool Fat32DirectoryWalk::ReadClusters(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& buffer) {
    buffer.resize(std::size_t{count} * geometry_.clusterSize);
    return ReadCluster(first, buffer);
}

void Fat32DirectoryWalk::WalkOrphans() {
    std::uint64_t totalClusters = 0;
    for (ClusterRun run = NextUnreachedFreeRun(0); run.count > 0; run = NextUnreachedFreeRun(run.first + run.count))
        totalClusters += run.count;
    if (totalClusters == 0) return;
    const auto clustersPerRead =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(kFreeSpaceReadBytes / geometry_.clusterSize, 1));
    std::vector<std::uint8_t> buffer;
    std::optional<OrphanTrail> trail;
    std::uint64_t clustersDone = 0;
    longNames_.Reset();
    // The runs are found again as the reads go: a subfolder entered on the way claims its
    // clusters, which then need not be read.
    for (ClusterRun run = NextUnreachedFreeRun(0); run.count > 0; run = NextUnreachedFreeRun(run.first + run.count)) {
        for (std::uint32_t done = 0; done < run.count;) {
            // Cancel is answered before the next read.
            if (!sink_.KeepGoing() || !sink_.Pump()) return;
            const std::uint32_t count = std::min(clustersPerRead, run.count - done);
            const std::uint32_t first = run.first + done;
            done += count;
            clustersDone += count;
            // An unreadable stretch was reported; the scan goes on with the next one.
            if (ReadClusters(first, count, buffer)) {
                for (std::uint32_t i = 0; i < count; ++i)
                    VisitOrphanCandidate(
                        first + i, ByteView(buffer).Sub(std::size_t{i} * geometry_.clusterSize, geometry_.clusterSize),
                        trail);
            } else {
                trail.reset();
            }
            sink_.SetProgress(
                static_cast<int>(std::min<std::uint64_t>(clustersDone, totalClusters) * 100 / totalClusters));
        }
        trail.reset();  // a cluster in use between two runs ends any folder
    }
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
