#include "fat32/fat_cluster_assignment.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace kestrova {

namespace {

bool HoldsCluster(const std::vector<ClusterState>& states, std::uint64_t cluster) {
    return cluster >= 2 && cluster < states.size();
}

bool Assignable(const std::vector<ClusterState>& states, const DeletedFileStart& file) {
    return file.clusterCount > 0 && HoldsCluster(states, file.firstCluster);
}

// A file's nearest run: the Free clusters in (firstCluster, last], the first clusterCount - 1
// of them after its first cluster (fewer where the volume ends first).
struct NearestRun {
    std::uint64_t last = 0;        // its last cluster; the first cluster when it holds none
    std::uint64_t count = 0;       // the Free clusters it holds
    std::uint64_t sharedFrom = 0;  // its first cluster that another nearest run holds too
    bool contested = false;
    bool straight = false;  // its clusters are the ones right after the first cluster
};

// Which Free clusters lie in one nearest run, and which in two or more: of the files that
// contest (their own), and of the files written over after their deletion (see Contests).
struct Reach {
    std::vector<bool> once;
    std::vector<bool> shared;

    void Mark(std::uint64_t cluster, std::size_t clusters, bool& anyShared) {
        if (once.empty()) {
            once.assign(clusters, false);
            shared.assign(clusters, false);
        }
        if (once[cluster]) {
            shared[cluster] = true;
            anyShared = true;
        } else {
            once[cluster] = true;
        }
    }
    bool Once(std::uint64_t cluster) const { return !once.empty() && once[cluster]; }
    bool Shared(std::uint64_t cluster) const { return !shared.empty() && shared[cluster]; }
};

struct NearestMarks {
    Reach contesting;
    Reach yielding;
    bool anyShared = false;  // most volumes have none: then no run needs looking at again
};

// A file whose first cluster is in use now was written over after its deletion: the clusters in
// use after it may be its own, given to newer files, so where its nearest run ends says little.
// Its run yields to the others' (it is below 100% whatever it gets) and contests none of them;
// such files contest each other.
bool Contests(const std::vector<ClusterState>& states, const DeletedFileStart& file) {
    return states[file.firstCluster] != ClusterState::InUse;
}

NearestRun FindNearest(const std::vector<ClusterState>& states, const DeletedFileStart& file, NearestMarks& marks) {
    Reach& reach = Contests(states, file) ? marks.contesting : marks.yielding;
    NearestRun run;
    run.last = file.firstCluster;
    for (std::uint64_t cluster = std::uint64_t{file.firstCluster} + 1;
         run.count + 1 < file.clusterCount && cluster < states.size(); ++cluster) {
        if (states[cluster] != ClusterState::Free) continue;
        reach.Mark(cluster, states.size(), marks.anyShared);
        ++run.count;
        run.last = cluster;
    }
    run.straight = run.count + 1 == file.clusterCount && run.last == file.firstCluster + run.count;
    return run;
}

// Where the file's nearest run first meets another's; contested when it does. A file that
// contests none meets another wherever a contesting file reaches.
void FindShared(const std::vector<ClusterState>& states, const NearestMarks& marks, const DeletedFileStart& file,
                NearestRun& run) {
    const bool contests = Contests(states, file);
    for (std::uint64_t cluster = std::uint64_t{file.firstCluster} + 1; cluster <= run.last; ++cluster) {
        if (states[cluster] != ClusterState::Free) continue;
        const bool met = contests ? marks.contesting.Shared(cluster)
                                  : marks.contesting.Once(cluster) || marks.yielding.Shared(cluster);
        if (met) {
            run.contested = true;
            run.sharedFrom = cluster;
            return;
        }
    }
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

// The first cluster is the file's own whatever holds it now.
AssignedClusters StartWithFirst(const std::vector<ClusterState>& states, const DeletedFileStart& file) {
    AssignedClusters assigned;
    assigned.firstInUse = states[file.firstCluster] == ClusterState::InUse;
    Take(assigned, file.firstCluster);
    return assigned;
}

// Takes the Free clusters in [from, to) until the file has its size.
void TakeFree(std::vector<ClusterState>& states, const DeletedFileStart& file, std::uint64_t from, std::uint64_t to,
              AssignedClusters& assigned) {
    for (std::uint64_t cluster = from; assigned.clusterCount < file.clusterCount && cluster < to; ++cluster) {
        if (states[cluster] != ClusterState::Free) continue;
        states[cluster] = ClusterState::Claimed;
        Take(assigned, static_cast<std::uint32_t>(cluster));
    }
}

// Claims every deleted file's first cluster; a first cluster that another deleted file claims
// too (its own first, or a run the caller knows) is a guess for the files that share it.
std::vector<bool> ClaimFirstClusters(std::vector<ClusterState>& states, std::span<const DeletedFileStart> files,
                                     std::span<const std::size_t> byFirst) {
    std::vector<bool> firstShared(files.size(), false);
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t claimer = kNone;  // the file that claimed the first cluster last seen
    for (std::size_t index : byFirst) {
        const DeletedFileStart& file = files[index];
        if (!Assignable(states, file)) continue;
        ClusterState& state = states[file.firstCluster];
        if (state == ClusterState::Free) {
            state = ClusterState::Claimed;
            claimer = index;
        } else if (state == ClusterState::Claimed) {
            firstShared[index] = true;
            if (claimer != kNone && files[claimer].firstCluster == file.firstCluster) firstShared[claimer] = true;
        }
    }
    return firstShared;
}

// Every file's nearest run, and where it first meets another's.
std::vector<NearestRun> FindNearestRuns(const std::vector<ClusterState>& states,
                                        std::span<const DeletedFileStart> files, std::span<const std::size_t> order) {
    NearestMarks marks;
    std::vector<NearestRun> nearest(files.size());
    for (std::size_t index : order)
        if (Assignable(states, files[index])) nearest[index] = FindNearest(states, files[index], marks);
    for (std::size_t index : order)
        if (Assignable(states, files[index]) && (marks.anyShared || !Contests(states, files[index])))
            FindShared(states, marks, files[index], nearest[index]);
    return nearest;
}

// The clusters that only one file's nearest run reaches are that file's: the whole run of an
// uncontested file, and a contested one's clusters before its run meets another's.
AssignedClusters TakeOwnClusters(std::vector<ClusterState>& states, const DeletedFileStart& file, const NearestRun& run,
                                 bool firstShared) {
    AssignedClusters assigned = StartWithFirst(states, file);
    if (firstShared) {
        assigned.guessedFrom = 0;
        return assigned;
    }
    TakeFree(states, file, std::uint64_t{file.firstCluster} + 1, run.contested ? run.sharedFrom : run.last + 1,
             assigned);
    if (run.contested) assigned.guessedFrom = assigned.clusterCount;
    return assigned;
}

}  // namespace

std::vector<AssignedClusters> AssignDeletedClusters(std::vector<ClusterState>& states,
                                                    std::span<const DeletedFileStart> files) {
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].firstCluster < files[b].firstCluster; });
    const std::vector<bool> firstShared = ClaimFirstClusters(states, files, order);
    const std::vector<NearestRun> nearest = FindNearestRuns(states, files, order);
    std::vector<AssignedClusters> assigned(files.size());
    for (std::size_t index : order)
        if (Assignable(states, files[index]))
            assigned[index] = TakeOwnClusters(states, files[index], nearest[index], firstShared[index]);

    // The rest is a guess. A contested run straight after its first cluster is taken first, as
    // it most likely lay where it lies; then the others skip what is taken, in the order of their
    // first clusters; the runs of files written over after their deletion come last.
    auto guess = [&](bool contesting, bool straight) {
        for (std::size_t index : order) {
            const DeletedFileStart& file = files[index];
            if (!Assignable(states, file)) continue;
            const NearestRun& run = nearest[index];
            if (!run.contested && !firstShared[index]) continue;
            if (Contests(states, file) != contesting || (contesting && run.straight != straight)) continue;
            const std::uint64_t from = run.contested && !firstShared[index] ? run.sharedFrom : file.firstCluster + 1;
            TakeFree(states, file, from, states.size(), assigned[index]);
        }
    };
    guess(true, true);
    guess(true, false);
    guess(false, false);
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
