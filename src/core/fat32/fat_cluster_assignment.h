// Which clusters a deleted FAT or exFAT file gets once its chain is gone. A deleted entry keeps
// only its first cluster and its size; where files were written in turns, "whatever follows the
// first cluster" gives each the other's bytes. So after the walk every deleted file's clusters
// are given out once, by this rule:
//
// 1. Known clusters are skipped without a guess: those in use now, the folder clusters the walk
//    read, the runs the caller knows to be other deleted files', and every deleted entry's first
//    cluster. The other clusters are free.
// 2. A file's nearest run is the first (clusters it needs - 1) free clusters after its first
//    cluster: where it lay if the allocator took the next free cluster each time.
// 3. A free cluster in two or more files' nearest runs is contested. An uncontested file gets
//    its nearest run, and its order is not a guess, interleaved or not (skipping another file's
//    first cluster is as sure as skipping a cluster in use). A contested file gets its nearest
//    run up to its first contested cluster; from there its order is a guess. Two deleted files
//    with the same first cluster are both a guess from that cluster on.
// 4. A file whose first cluster is in use now was written over after its deletion: the clusters
//    in use after it may be its own, handed to newer files, so its nearest run says little of
//    where it lay. It contests no other kind of file (it is below 100% in any case); its own run
//    is a guess from the first cluster another file's nearest run reaches, or that the nearest
//    runs of two such files share.
// 5. The guessed rest: contested files whose nearest run lies straight after their first
//    cluster take it first (a file most likely lay where it lies), then the other contested
//    files take the free clusters after their first contested one that no file has taken, in
//    the order of their first clusters; the files of 4 come last.
//
// A search for the single assignment that gives every contested file its size would settle no
// contest, so there is none: where the nearest runs of files F and G (G's first cluster the
// later) share a cluster, fewer than F's clusters are free between the two first clusters, so in
// any assignment F holds a cluster after G's first, as G does; swapping those two gives each file
// clusters after its first and its size all the same. Every contest is a guess, however few
// files it holds.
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
    // The index (in file order) of the first cluster that another deleted file's nearest run
    // contests: from there on the order is a guess. kNoGuess when none was.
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
