// One compression unit of LZNT1 chunks decoded into a unit-sized output: the first input byte
// picks the unit's size (1 to 16 times 4 KiB), the rest is the unit's data clusters. The same
// bytes are then read as a compressed attribute's run list and walked unit by unit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_lznt1.h"

namespace {

using namespace kestrova;

void DecodeUnit(ByteView data, std::size_t unitSize) {
    std::vector<std::uint8_t> output(unitSize, 0xAA);
    const Lznt1Outcome outcome = DecodeLznt1Unit(data, output);
    if (outcome.produced > output.size()) __builtin_trap();
    if (!outcome.ok() && outcome.inputOffset >= data.size()) __builtin_trap();
    // Everything after the last decoded byte is zeros, whether the unit decoded or not.
    for (std::size_t i = outcome.produced; i < output.size(); ++i)
        if (output[i] != 0) __builtin_trap();
    (void)outcome.ToError();
}

void WalkUnits(ByteView runList, std::uint32_t unitClusters) {
    std::vector<PlacedRun> runs;
    (void)AppendPlacedRuns(runList, 0, runs);
    if (runs.size() > runList.size()) __builtin_trap();  // a run takes at least its header byte
    // A value of 64 units, whatever the runs claim: the caller bounds the walk by the size.
    CompressionUnitWalker walker(runs, unitClusters, std::uint64_t{unitClusters} * 64);
    std::size_t units = 0;
    while (const CompressionUnit* unit = walker.Next()) {
        if (++units > 64) __builtin_trap();
        std::uint64_t clusters = 0;
        for (const ClusterExtent& extent : unit->dataExtents) clusters += extent.length;
        if (clusters != unit->dataClusters || clusters > unitClusters) __builtin_trap();
        if (unit->storage == UnitStorage::Raw && clusters != unitClusters) __builtin_trap();
        if (unit->storage == UnitStorage::Zeros && clusters != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    DecodeUnit(rest, (std::size_t{data[0]} % 16 + 1) * kLznt1ChunkOutputSize);
    WalkUnits(rest, std::uint32_t{1} << (data[0] % 5));
    return 0;
}
