#include "ntfs/ntfs_condition.h"

#include <algorithm>
#include <bit>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_runs.h"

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
    const std::uint64_t end = first + std::min(count, UINT64_MAX - first);
    const std::uint64_t stop = std::min(end, clusterCount());
    std::uint64_t free = 0;
    std::uint64_t cluster = first;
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
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(std::min(data->RealSize(), needed)));
    if (!ReadRunsInto(volume, boot, *data, bits)) return std::nullopt;
    return NtfsClusterBitmap(std::move(bits));
}

std::int8_t NtfsConditionPercent(ByteView record, std::size_t firstAttributeOffset, std::uint64_t clusterSize,
                                 const NtfsClusterBitmap& bitmap) {
    auto data = UnnamedData(record, firstAttributeOffset);
    if (!data) return -1;
    if (!data->IsNonResident() || clusterSize == 0) return 100;
    // The clusters a restore reads: those holding the value's real size, along the runs.
    std::uint64_t owed = data->RealSize() / clusterSize + (data->RealSize() % clusterSize != 0);
    std::uint64_t total = 0, free = 0;
    RunListDecoder runs(data->RunList());
    while (owed > 0) {
        auto run = runs.Next();
        if (!run) break;
        const std::uint64_t count = std::min<std::uint64_t>(run->length, owed);
        owed -= count;
        if (run->sparse) continue;  // a hole has no clusters to lose
        total += count;
        if (run->firstCluster >= 0) free += bitmap.CountFree(static_cast<std::uint64_t>(run->firstCluster), count);
    }
    if (total == 0) return 100;
    return static_cast<std::int8_t>(free * 100 / total);
}

}  // namespace kestrova
