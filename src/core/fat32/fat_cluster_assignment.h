// Which clusters a deleted FAT or exFAT file gets once its chain is gone. A deleted entry keeps
// only its first cluster and its size; where files were written in turns, "whatever follows the
// first cluster" gives each the other's bytes. So after the walk every deleted file's clusters
// are given out once: a file's clusters after its first skip the clusters in use now, the first
// clusters of other deleted entries and the clusters already given to one. Files whose run
// needs no skipping are settled first, as they most likely lay where they lie; the rest follow
// in the order of their first clusters. A run that skipped a cluster another deleted file
// claimed is a guess from there on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

// What the assignment knows of each cluster number below its limit.
enum class ClusterState : std::uint8_t {
    Free,     // free now, and no deleted entry's yet
    InUse,    // in use now (or a folder cluster the walk read): skipped, and no guess
    Claimed,  // the first cluster of a deleted entry, or given to a deleted file
};

// A deleted file as its entry gives it.
struct DeletedFileStart {
    std::uint32_t firstCluster = 0;
    std::uint64_t clusterCount = 0;  // the clusters its size needs
};

struct ClusterRun {
    std::uint32_t firstCluster = 0;
    std::uint32_t clusterCount = 0;
};

struct AssignedClusters {
    static constexpr std::uint64_t kNoGuess = UINT64_MAX;
    std::vector<ClusterRun> runs;  // in file order
    std::uint64_t clusterCount = 0;
    bool firstInUse = false;  // the first cluster is in use now: another file holds it
    // The index (in file order) of the first cluster taken after a skipped cluster that another
    // deleted file claimed: from there on the order is a guess. kNoGuess when none was.
    std::uint64_t guessedFrom = kNoGuess;

    bool OrderGuessed() const { return guessedFrom != kNoGuess; }
    // Whether the clusters are the run from the first cluster on, as a plain restore reads it.
    bool Contiguous() const { return runs.size() <= 1; }
};

// Gives out the clusters of files (entries whose first cluster lies outside the states get
// none). states holds one value per cluster number (0 and 1 included, never used), InUse for
// clusters in use now; it is changed as clusters are claimed. Results are in files' order.
std::vector<AssignedClusters> AssignDeletedClusters(std::vector<ClusterState>& states,
                                                    std::span<const DeletedFileStart> files);

// Where a volume's clusters lie: cluster n at clusterTwoOffset + (n - 2) x clusterSize.
struct ClusterPlacement {
    std::uint64_t clusterTwoOffset = 0;
    std::uint64_t clusterSize = 0;
};

// Fills a deleted row's locator (the assigned clusters, where they are not the plain run from
// its first cluster or the row's condition is below 100), its unreadable bytes, its condition
// and its reason. validSize: the bytes of the file its clusters hold (exFAT's valid data
// length; the size elsewhere); bytes past it are zeros and need no cluster.
void ApplyAssignedClusters(FoundFile& file, const AssignedClusters& assigned, const ClusterPlacement& placement,
                           std::uint64_t validSize, const Volume& volume);

}  // namespace kestrova
