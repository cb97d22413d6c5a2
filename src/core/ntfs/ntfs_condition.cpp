#include "ntfs/ntfs_condition.h"

#include <algorithm>
#include <bit>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_runs.h"
#include "ntfs/ntfs_unreadable.h"

namespace kestrova {

namespace {

// The unnamed data attribute of a record, when there is one.
std::optional<NtfsAttribute> UnnamedData(ByteView record, std::size_t firstAttributeOffset) {
    AttributeWalker walker(record, firstAttributeOffset);
    while (auto attribute = walker.Next())
        if (attribute->Type() == kAttrData && attribute->NameLength() == 0) return attribute;
    return std::nullopt;
}

// Reads a non-resident value of `size` bytes along its runs; holes read as zeros.
bool ReadRunsInto(Volume& volume, const NtfsBootSector& boot, const NtfsAttribute& attribute,
                  std::vector<std::uint8_t>& value) {
    std::size_t done = 0;
    RunListDecoder runs(attribute.RunList());
    while (done < value.size()) {
        auto run = runs.Next();
        if (!run) return false;
        const std::uint64_t runBytes = std::uint64_t{run->length} * boot.ClusterSize();
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(runBytes, value.size() - done));
        // A hole needs no read, because the caller passes a zero-filled buffer; only done moves
        // on.
        if (!run->sparse) {
            auto offset = ClusterByteOffset(boot, run->firstCluster);
            if (!offset.ok() || offset.value() < 0) return false;
            auto read =
                volume.ReadAt(static_cast<std::uint64_t>(offset.value()), std::span(value.data() + done, length));
            if (!read.ok() || read.value() != length) return false;
        }
        done += length;
    }
    return true;
}

}  // namespace

std::uint64_t NtfsClusterBitmap::CountFree(std::uint64_t first, std::uint64_t count) const {
    // The count is clamped so that the end cannot wrap past 64 bits; clusters beyond the bitmap
    // are then left out, so they do not count as free.
    const std::uint64_t end = first + std::min(count, UINT64_MAX - first);
    const std::uint64_t stop = std::min(end, clusterCount());
    std::uint64_t free = 0;
    std::uint64_t cluster = first;
    // A set bit marks a cluster in use. Single bits are tested up to a byte boundary, whole bytes
    // by popcount, then the rest: clusters 5 to 18 go as 5 to 7, the byte of 8 to 15, and 16 to
    // 18.
    for (; cluster < stop && cluster % 8 != 0; ++cluster) free += (bits_[cluster / 8] >> (cluster % 8) & 1) == 0;
    for (; cluster + 8 <= stop; cluster += 8) free += 8 - static_cast<unsigned>(std::popcount(bits_[cluster / 8]));
    for (; cluster < stop; ++cluster) free += (bits_[cluster / 8] >> (cluster % 8) & 1) == 0;
    return free;
}

std::optional<NtfsClusterBitmap> LoadNtfsClusterBitmap(Volume& volume, const NtfsBootSector& boot, ByteView record,
                                                       std::size_t firstAttributeOffset) {
    if (boot.ClusterSize() == 0) return std::nullopt;
    auto data = UnnamedData(record, firstAttributeOffset);
    if (!data) return std::nullopt;
    // One bit per cluster of the volume: anything longer than the volume needs is not read.
    const std::uint64_t volumeClusters = volume.Size() / boot.ClusterSize();
    const std::uint64_t needed = (volumeClusters + 7) / 8;
    if (!data->IsNonResident()) {
        auto value = data->ResidentValue();
        if (!value) return std::nullopt;
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(value->size(), needed));
        return NtfsClusterBitmap(std::vector<std::uint8_t>(value->data(), value->data() + length));
    }
    // Capping by needed keeps a bogus real size from driving the allocation; 10 clusters need 2
    // bytes, whatever the attribute claims.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(std::min(data->RealSize(), needed)));
    if (!ReadRunsInto(volume, boot, *data, bits)) return std::nullopt;
    return NtfsClusterBitmap(std::move(bits));
}

namespace {

// The data clusters counted so far: all of them, those the bitmap marks free, and those past
// the volume's end (which no restore can read).
struct ClusterTally {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t pastVolume = 0;
};

// A run's clusters as the bounds admitted them; a hole has no clusters to lose.
void CountRun(const DataRun& run, VolumeRunBounds::Admitted admitted, const NtfsFreeClusters* bitmap,
              ClusterTally& tally) {
    if (run.sparse) return;
    tally.total += admitted.Total();
    tally.pastVolume += admitted.pastVolume;
    if (bitmap != nullptr && admitted.onVolume > 0)
        tally.free += bitmap->CountFree(static_cast<std::uint64_t>(run.firstCluster), admitted.onVolume);
}

// lost: unreadable bytes of the free clusters (of any cluster on the volume without a bitmap).
NtfsCondition Combine(const ClusterTally& tally, std::uint64_t needed, std::uint64_t covered,
                      const NtfsFreeClusters* bitmap, bool damaged, std::uint64_t lost = 0,
                      std::uint64_t clusterSize = 1) {
    NtfsCondition condition;
    const std::uint64_t total = tally.total;
    // Without the bitmap the reuse is not known, but clusters past the volume are surely lost.
    const std::uint64_t free = bitmap != nullptr ? tally.free : total - tally.pastVolume;
    std::uint64_t freeShare = total == 0 ? 100 : free * 100 / total;
    if (lost != 0) freeShare = static_cast<std::uint64_t>(ReadableFreePercent(free, total, clusterSize, lost));
    const bool bounded = bitmap != nullptr || lost != 0 || damaged;
    if (covered < needed) {
        condition.shortfall = RestoreShortfall::RunsEndEarly;
        condition.percent = static_cast<std::int8_t>((bounded ? freeShare : 100) * covered / needed);
    } else if (bounded) {
        condition.percent = static_cast<std::int8_t>(freeShare);
    }
    if (damaged) condition.shortfall = RestoreShortfall::RunsLeaveVolume;
    return condition;
}

std::uint64_t ClustersOf(std::uint64_t bytes, std::uint64_t clusterSize) {
    // Rounds up without adding to bytes first, which could overflow: 10000 bytes in 4096-byte
    // clusters take 3.
    return bytes / clusterSize + (bytes % clusterSize != 0);
}

}  // namespace

NtfsCondition NtfsConditionOf(ByteView record, std::size_t firstAttributeOffset, const NtfsConditionVolume& volume) {
    auto data = UnnamedData(record, firstAttributeOffset);
    if (!data) return {};
    if ((data->Flags() & kDataEncrypted) != 0) return {0, RestoreShortfall::Encrypted};
    if (!data->IsNonResident() || volume.clusterSize == 0)
        return {static_cast<std::int8_t>(volume.freeClusters ? 100 : -1), {}};
    // The clusters a restore reads: those holding the value's real size, along the runs.
    const std::uint64_t needed = ClustersOf(data->RealSize(), volume.clusterSize);
    std::uint64_t owed = needed;
    ClusterTally tally;
    RunListDecoder runs(data->RunList());
    VolumeRunBounds bounds(volume.clusters);
    while (owed > 0 && !bounds.exhausted()) {
        auto run = runs.Next();
        if (!run) break;
        const auto admitted = bounds.Admit(*run, 0, std::min<std::uint64_t>(run->length, owed));
        owed -= admitted.Total();
        CountRun(*run, admitted, volume.freeClusters, tally);
    }
    return Combine(tally, needed, needed - owed, volume.freeClusters, bounds.damaged());
}

NtfsCondition NtfsConditionOf(const NtfsFileData& data, const NtfsConditionVolume& volume,
                              std::span<const OffsetRange> unreadable) {
    const std::uint64_t clusterSize = volume.clusterSize;
    const NtfsFreeClusters* bitmap = volume.freeClusters;
    if (!data.found) return {};
    if (data.Encrypted()) return {0, RestoreShortfall::Encrypted};
    if (data.resident || clusterSize == 0) return {static_cast<std::int8_t>(bitmap ? 100 : -1), {}};
    const std::uint64_t needed = ClustersOf(data.realSize, clusterSize);
    std::uint64_t covered = data.CoveredClusters(needed);
    ClusterTally tally;
    std::uint64_t next = 0;
    VolumeRunBounds bounds(volume.clusters);
    for (const PlacedRun& placed : data.runs) {
        if (placed.firstVcn > next || next >= covered) break;
        const std::uint64_t skip = next - placed.firstVcn;
        if (skip >= placed.run.length) continue;
        const auto admitted =
            bounds.Admit(placed.run, skip, std::min<std::uint64_t>(placed.run.length - skip, covered - next));
        DataRun run = placed.run;
        run.firstCluster += static_cast<std::int64_t>(skip);
        CountRun(run, admitted, bitmap, tally);
        next += admitted.Total();
        if (bounds.exhausted()) {
            covered = next;
            break;
        }
    }
    if (unreadable.empty()) return Combine(tally, needed, covered, bitmap, bounds.damaged());
    // Bytes of free clusters that the disk could not give are lost as surely as reused ones.
    const std::uint64_t lost = UnreadableBytesInClusters(unreadable, clusterSize, [&](std::uint64_t vcn) {
        const std::optional<std::uint64_t> cluster = vcn < covered ? NtfsClusterOfVcn(data, vcn) : std::nullopt;
        return cluster && (bitmap == nullptr || bitmap->CountFree(*cluster, 1) == 1);
    });
    return Combine(tally, needed, covered, bitmap, bounds.damaged(), lost, clusterSize);
}

}  // namespace kestrova
