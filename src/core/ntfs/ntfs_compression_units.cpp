/*
 * Cuts a compressed value's run list into units and says how each is stored. AppendPlacedRuns
 * first gives the runs their VCNs, and can be called once per attribute piece on the same vector;
 * CompressionUnitWalker then moves through the runs and the units together. Next gathers one
 * unit's data extents through AddClusters, then lets Classify choose the storage from what was
 * counted.
 */
#include "ntfs/ntfs_compression_units.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kestrova {
namespace {

constexpr std::uint64_t kLastVcn = std::numeric_limits<std::uint64_t>::max();

// The VCN after the run's last cluster; a run that would pass the 64-bit end stops there.
std::uint64_t RunEnd(const PlacedRun& placed) {
    return placed.firstVcn > kLastVcn - placed.run.length ? kLastVcn : placed.firstVcn + placed.run.length;
}

}  // namespace

bool AppendPlacedRuns(ByteView runList, std::uint64_t lowestVcn, std::vector<PlacedRun>& runs) {
    RunListDecoder decoder(runList);
    std::uint64_t vcn = lowestVcn;
    while (auto run = decoder.Next()) {
        if (vcn > kLastVcn - run->length) return false;
        runs.push_back(PlacedRun{vcn, *run});
        vcn += run->length;
    }
    return !decoder.damaged();
}

Result<std::uint32_t> CompressionUnitClusters(std::uint8_t unitShift, std::uint64_t clusterSize) {
    if (unitShift == 0) return SystemError(EUCLEAN, "compression unit of 0: the value is not compressed");
    // Shifting the limit down avoids overflowing clusterSize << unitShift. For a shift of 4 the
    // limit is 65536 >> 4 = 4096, so 4 KiB clusters pass and 8 KiB ones are refused.
    if (clusterSize == 0 || unitShift >= 32 || clusterSize > (kMaxCompressionUnitBytes >> unitShift))
        return SystemError(EUCLEAN, "compression unit larger than 64 KiB");
    return std::uint32_t{1} << unitShift;
}

const CompressionUnit* CompressionUnitWalker::Next() {
    // A last unit is walked whole even when clusterCount ends inside it: with 20 clusters and
    // units of 16, the second unit covers VCNs 16 to 31.
    if (unitClusters_ == 0 || nextVcn_ >= clusterCount_ || nextVcn_ > kLastVcn - unitClusters_) return nullptr;
    const std::uint64_t unitEnd = nextVcn_ + unitClusters_;
    unit_.firstVcn = nextVcn_;
    unit_.dataClusters = 0;
    unit_.dataExtents.clear();
    sparseClusters_ = 0;
    badCluster_ = false;
    bool unmapped = false, holeBeforeData = false;
    std::uint64_t vcn = nextVcn_;
    while (vcn < unitEnd) {
        // Runs wholly behind the walk (passed, or overlapping what is walked) add nothing.
        while (runIndex_ < runs_.size() && RunEnd(runs_[runIndex_]) <= vcn) ++runIndex_;
        if (runIndex_ == runs_.size()) {
            unmapped = true;
            break;
        }
        const PlacedRun& placed = runs_[runIndex_];
        if (placed.firstVcn > vcn) {  // a gap no run covers
            unmapped = true;
            vcn = std::min(placed.firstVcn, unitEnd);
            continue;
        }
        // A run that reaches beyond the unit is used only up to unitEnd; runIndex_ stays on it, so
        // the next call carries on in the same run.
        const std::uint64_t count = std::min(RunEnd(placed), unitEnd) - vcn;
        if (placed.run.sparse) {
            sparseClusters_ += static_cast<std::uint32_t>(count);
        } else {
            if (sparseClusters_ > 0) holeBeforeData = true;
            AddClusters(placed, vcn, count);
        }
        vcn += count;
    }
    Classify(unmapped, holeBeforeData);
    nextVcn_ = unitEnd;
    return &unit_;
}

void CompressionUnitWalker::AddClusters(const PlacedRun& placed, std::uint64_t vcn, std::uint64_t count) {
    // vcn - firstVcn and count are below the run's 32-bit length; the clusters can still pass
    // the 64-bit end on a hostile run list, and a negative cluster lies before the volume.
    std::int64_t first = 0;
    // Besides the start, the last cluster, first + count - 1, must fit a signed 64-bit number;
    // count is at least 1 here.
    if (__builtin_add_overflow(placed.run.firstCluster, static_cast<std::int64_t>(vcn - placed.firstVcn), &first) ||
        first < 0 || static_cast<std::uint64_t>(INT64_MAX - first) < count - 1) {
        badCluster_ = true;
        return;
    }
    const auto length = static_cast<std::uint32_t>(count);
    unit_.dataClusters += length;
    if (!unit_.dataExtents.empty()) {
        ClusterExtent& last = unit_.dataExtents.back();
        // Clusters that follow on directly are joined: 4 clusters at 100 and then 3 at 104 become
        // one extent of 7.
        if (first >= last.firstCluster && static_cast<std::uint64_t>(first - last.firstCluster) == last.length) {
            last.length += length;
            return;
        }
    }
    unit_.dataExtents.push_back(ClusterExtent{first, length});
}

void CompressionUnitWalker::Classify(bool unmapped, bool holeBeforeData) {
    // The faults are tested before the counts, because a unit with a gap or a misplaced hole could
    // otherwise pass as Compressed.
    if (unmapped)
        unit_.storage = UnitStorage::Unmapped;
    else if (holeBeforeData || badCluster_)
        unit_.storage = UnitStorage::Malformed;
    else if (unit_.dataClusters == unitClusters_)
        unit_.storage = UnitStorage::Raw;
    else if (unit_.dataClusters == 0)
        unit_.storage = UnitStorage::Zeros;
    else
        unit_.storage = UnitStorage::Compressed;
}

}  // namespace kestrova
