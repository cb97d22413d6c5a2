/*
 * Gives out clusters to deleted files in passes over one shared state vector, then turns a file's
 * clusters into what its row shows. AssignDeletedClusters claims first clusters, settles the files
 * whose run is free as it lies, and only then lets the others gather free clusters around what is
 * taken. Each pass relies on the claims the one before left in the states, so their order matters.
 * ApplyAssignedClusters then works on one row, mapping its runs to volume offsets, a condition, a
 * count of uncertain bytes and a shortfall.
 */
#include "fat32/fat_cluster_assignment.h"

#include <algorithm>
#include <numeric>

namespace kestrova {

namespace {

bool HoldsCluster(const std::vector<ClusterState>& states, std::uint64_t cluster) {
    return cluster >= 2 && cluster < states.size();
}

// Whether the run after the first cluster is free and no other deleted entry's: the file most
// likely lay just there.
bool RunNeedsNoSkipping(const std::vector<ClusterState>& states, const DeletedFileStart& file) {
    // One past the last cluster, summed in 64 bits so that a large count can't wrap. First cluster
    // 5 with count 3 gives 8, so 6 and 7 are tested; 5 itself is not, as it is claimed or in use
    // by now.
    const std::uint64_t end = std::uint64_t{file.firstCluster} + file.clusterCount;
    if (end > states.size()) return false;
    for (std::uint64_t cluster = std::uint64_t{file.firstCluster} + 1; cluster < end; ++cluster)
        if (states[cluster] != ClusterState::Free) return false;
    return true;
}

// Extends the last run when cluster follows it directly, else opens a new one: 5, 8, 9 become the
// runs 5 (1 cluster) and 8 (2 clusters).
void Take(AssignedClusters& assigned, std::uint32_t cluster) {
    if (!assigned.runs.empty() &&
        std::uint64_t{assigned.runs.back().firstCluster} + assigned.runs.back().clusterCount == cluster)
        ++assigned.runs.back().clusterCount;
    else
        assigned.runs.push_back(ClusterRun{cluster, 1});
    ++assigned.clusterCount;
}

// The first cluster is the file's own whatever holds it now; the rest are taken as the rule says.
AssignedClusters StartWithFirst(std::vector<ClusterState>& states, const DeletedFileStart& file) {
    AssignedClusters assigned;
    assigned.firstInUse = states[file.firstCluster] == ClusterState::InUse;
    // A cluster in use keeps that state: marked Claimed, it would turn the order of a later file
    // that skips it into a guess.
    if (!assigned.firstInUse) states[file.firstCluster] = ClusterState::Claimed;
    Take(assigned, file.firstCluster);
    return assigned;
}

// Needs RunNeedsNoSkipping to have held for the file: the loop indexes states without a bounds or
// state check.
AssignedClusters SettleContiguous(std::vector<ClusterState>& states, const DeletedFileStart& file) {
    AssignedClusters assigned = StartWithFirst(states, file);
    for (std::uint64_t i = 1; i < file.clusterCount; ++i) {
        const auto cluster = static_cast<std::uint32_t>(file.firstCluster + i);
        states[cluster] = ClusterState::Claimed;
        Take(assigned, cluster);
    }
    return assigned;
}

// With files at 5 (3 clusters) and 6 (2 clusters), the second settles on 6 and 7. The first then
// takes 5, skips both and takes 8 and 9, guessed from index 1. When the states run out first, the
// result holds fewer clusters than the file needs.
AssignedClusters TakeSkipping(std::vector<ClusterState>& states, const DeletedFileStart& file) {
    AssignedClusters assigned = StartWithFirst(states, file);
    bool skippedClaimed = false;
    for (std::uint64_t cluster = std::uint64_t{file.firstCluster} + 1;
         assigned.clusterCount < file.clusterCount && cluster < states.size(); ++cluster) {
        switch (states[cluster]) {
            case ClusterState::InUse:
                break;
            case ClusterState::Claimed:
                skippedClaimed = true;
                break;
            case ClusterState::Free:
                // The count before this cluster is taken is its index in the file. It is set once,
                // so it stays at the earliest guessed cluster.
                if (skippedClaimed && !assigned.OrderGuessed()) assigned.guessedFrom = assigned.clusterCount;
                states[cluster] = ClusterState::Claimed;
                Take(assigned, static_cast<std::uint32_t>(cluster));
                break;
        }
    }
    return assigned;
}

}  // namespace

std::vector<AssignedClusters> AssignDeletedClusters(std::vector<ClusterState>& states,
                                                    std::span<const DeletedFileStart> files) {
    std::vector<AssignedClusters> assigned(files.size());
    // Every deleted entry's first cluster is claimed before any run is given out.
    for (const DeletedFileStart& file : files)
        if (file.clusterCount > 0 && HoldsCluster(states, file.firstCluster) &&
            states[file.firstCluster] == ClusterState::Free)
            states[file.firstCluster] = ClusterState::Claimed;

    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indexes keeps the results in the callers' order; stability lets the earlier of two
    // entries with the same first cluster choose first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].firstCluster < files[b].firstCluster; });
    std::vector<std::size_t> skipping;
    for (std::size_t index : order) {
        const DeletedFileStart& file = files[index];
        if (file.clusterCount == 0 || !HoldsCluster(states, file.firstCluster)) continue;
        if (RunNeedsNoSkipping(states, file))
            assigned[index] = SettleContiguous(states, file);
        else
            skipping.push_back(index);
    }
    for (std::size_t index : skipping) assigned[index] = TakeSkipping(states, files[index]);
    return assigned;
}

namespace {

std::uint64_t ClustersFor(std::uint64_t bytes, std::uint64_t clusterSize) {
    return bytes == 0 ? 0 : (bytes - 1) / clusterSize + 1;
}

// The file's bytes in [from, to) clusters of it, cut to its valid bytes.
std::uint64_t BytesOfClusters(std::uint64_t from, std::uint64_t to, std::uint64_t clusterSize,
                              std::uint64_t validSize) {
    // Both ends are cut, so a range past the valid bytes gives 0. With 4096-byte clusters and
    // 10000 valid bytes, cluster index 2 holds 10000 - 8192 = 1808.
    const std::uint64_t start = std::min(from * clusterSize, validSize);
    const std::uint64_t end = std::min(to * clusterSize, validSize);
    return end - start;
}

}  // namespace

void ApplyAssignedClusters(FoundFile& file, const AssignedClusters& assigned, const ClusterPlacement& placement,
                           std::uint64_t validSize, const Volume& volume) {
    const std::uint64_t clusterSize = placement.clusterSize;
    if (clusterSize == 0) return;
    const std::uint64_t needed = ClustersFor(validSize, clusterSize);
    if (needed == 0) {
        file.conditionPercent = 100;
        return;
    }
    AssignedClustersLocator locator;
    std::vector<FilePiece> pieces;
    std::uint64_t fileOffset = 0;
    for (const ClusterRun& run : assigned.runs) {
        const std::uint64_t offset = placement.clusterTwoOffset + (std::uint64_t{run.firstCluster} - 2) * clusterSize;
        const std::uint64_t length = std::uint64_t{run.clusterCount} * clusterSize;
        locator.extents.push_back(VolumeSpan{offset, length});
        // Without this test the unsigned subtraction below would wrap for a run that starts past
        // the valid bytes.
        if (fileOffset < validSize)
            pieces.push_back(FilePiece{fileOffset, offset, std::min(length, validSize - fileOffset)});
        fileOffset += length;
    }
    std::vector<OffsetRange> unreadable;
    if (!volume.unreadable().empty()) unreadable = UnreadableFileRanges(volume.unreadable(), pieces);

    // The clusters that are the file's by the rule and free now; the rest may hold another's bytes.
    const std::uint64_t certainEnd = std::min({assigned.clusterCount, assigned.guessedFrom, needed});
    const std::uint64_t certainFree = certainEnd - (assigned.firstInUse && certainEnd > 0 ? 1 : 0);
    auto certain = [&](std::uint64_t index) { return index < certainEnd && !(index == 0 && assigned.firstInUse); };
    const std::uint64_t lost = unreadable.empty() ? 0 : UnreadableBytesInClusters(unreadable, clusterSize, certain);
    file.conditionPercent = ReadableFreePercent(certainFree, needed, clusterSize, lost);

    locator.orderGuessed = assigned.OrderGuessed();
    // The two uncertain parts can't overlap: a guess starts at index 1 or later, since the first
    // cluster is taken before any skipping.
    if (assigned.firstInUse) locator.uncertainBytes += BytesOfClusters(0, 1, clusterSize, validSize);
    if (assigned.OrderGuessed())
        locator.uncertainBytes += BytesOfClusters(assigned.guessedFrom, assigned.clusterCount, clusterSize, validSize);
    // Missing clusters outrank a guessed order as the reason; the locator still carries the guess.
    if (assigned.clusterCount < needed)
        file.shortfall = RestoreShortfall::RunsEndEarly;
    else if (assigned.OrderGuessed())
        file.shortfall = RestoreShortfall::OrderGuessed;
    file.extras.SetUnreadable(std::move(unreadable));
    // A row whose clusters are the plain run from its first cluster, all its own, needs no list.
    if (!assigned.Contiguous() || file.conditionPercent < 100 || assigned.clusterCount < needed)
        file.extras.SetLocator(std::move(locator));
}

}  // namespace kestrova
