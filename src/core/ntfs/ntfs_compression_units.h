// The compression units of a compressed $DATA attribute (attribute flags 0x0001). The value is
// cut into units of 2^n clusters, n at offset 34 of the non-resident attribute header (4, so 16
// clusters, on every volume Windows formats); the run list says how each unit is stored:
//   every cluster of the unit holds data      -> stored raw (it did not compress)
//   data clusters, then sparse ones, inside it -> LZNT1 chunks in the data clusters
//   every cluster sparse                        -> all zeros
// A unit's data clusters may lie in several runs (and those runs in several extension records);
// the walk joins them. It yields one unit at a time and keeps no more than one unit's extents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "ntfs/ntfs_runs.h"

namespace kestrova {

// Windows compresses only with clusters of up to 4 KiB and 16 clusters per unit; no unit is
// larger, and a caller allocating one unit's output relies on this bound.
constexpr std::uint64_t kMaxCompressionUnitBytes = 64 * 1024;

// The clusters per unit for header offset 34's value `unitShift`: EUCLEAN for 0 (not
// compressed) and for a unit larger than kMaxCompressionUnitBytes.
Result<std::uint32_t> CompressionUnitClusters(std::uint8_t unitShift, std::uint64_t clusterSize);

// A run placed at its first VCN: a piece of the value's run list as an extension record's
// attribute gives it (lowest VCN at header offset 16), or a run of the list counted on from it.
struct PlacedRun {
    std::uint64_t firstVcn = 0;
    DataRun run;
};

// Appends the runs of one attribute piece's run list, the first at `lowestVcn`; false when the
// list is damaged (the runs before the damage are appended) or its VCNs pass the 64-bit end.
// One run per run-list byte at most, so the list's own size bounds what this appends.
bool AppendPlacedRuns(ByteView runList, std::uint64_t lowestVcn, std::vector<PlacedRun>& runs);

enum class UnitStorage : std::uint8_t {
    Raw,         // every cluster holds data: the unit's bytes as they are
    Compressed,  // data clusters then holes: LZNT1 chunks in the data clusters
    Zeros,       // every cluster a hole
    Unmapped,    // some clusters are in no run: the run list ends early or skips them
    Malformed,   // a hole before a data cluster inside the unit: no layout NTFS writes
};

struct ClusterExtent {
    std::int64_t firstCluster = 0;
    std::uint32_t length = 0;
};

struct CompressionUnit {
    std::uint64_t firstVcn = 0;
    UnitStorage storage = UnitStorage::Zeros;
    std::uint32_t dataClusters = 0;
    std::vector<ClusterExtent> dataExtents;  // the data clusters in VCN order
};

// Walks the units of [0, clusterCount) clusters of the value over `runs`, which are in VCN
// order. A run that starts before the point already walked (an overlapping or repeated run)
// adds only its clusters beyond that point. Each unit costs at most its clusters' worth of work
// plus the runs it skips, so a hostile run list can't make it loop beyond clusterCount and the
// list's length; the caller bounds clusterCount by the value's size.
class CompressionUnitWalker {
public:
    CompressionUnitWalker(std::span<const PlacedRun> runs, std::uint32_t unitClusters, std::uint64_t clusterCount)
        : runs_(runs), unitClusters_(unitClusters), clusterCount_(clusterCount) {}

    // The next unit, or nothing past the last. The unit stays valid until the next call.
    const CompressionUnit* Next();

private:
    void AddClusters(const PlacedRun& placed, std::uint64_t vcn, std::uint64_t count);
    void Classify(bool unmapped, bool holeBeforeData);

    std::span<const PlacedRun> runs_;
    std::uint32_t unitClusters_;
    std::uint64_t clusterCount_;
    std::uint64_t nextVcn_ = 0;
    std::size_t runIndex_ = 0;
    CompressionUnit unit_;
    std::uint32_t sparseClusters_ = 0;
    bool badCluster_ = false;  // a data cluster number beyond what 64 bits hold
};

}  // namespace kestrova
