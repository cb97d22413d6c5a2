#include <algorithm>
#include <array>

#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_clusters.h"
#include "exfat/exfat_entry_set.h"
#include "exfat/exfat_reader.h"
#include "exfat/exfat_table.h"

namespace kestrova {

namespace {

// The largest set: a File entry and 18 secondaries.
constexpr std::size_t kMaxSetBytes = (std::size_t{kExfatMaxSecondaryCount} + 1) * kExfatEntrySize;

// How far the search for the rest of a set that runs on past its cluster goes: a deleted
// folder whose chain is gone grew a cluster at a time between its files' data.
constexpr std::uint32_t kSetContinuationSearch = 4096;

// The entry set whose File entry lies at position, read again. A set may run on into the
// folder's next cluster: the one the FAT names, or, where the chain is gone (NoFatChain, or a
// deleted folder whose chain was zeroed), the first cluster after it with which the set's
// checksum holds and that names the listed file.
std::optional<ExfatEntrySet> ReadSetAt(Volume& volume, const ExfatGeometry& geometry, const ClusterChainTable& table,
                                       std::uint64_t position, std::u16string_view listedName) {
    if (position < geometry.heapStart) return std::nullopt;
    const std::uint64_t index = (position - geometry.heapStart) / geometry.clusterSize;
    if (index >= geometry.clusterCount) return std::nullopt;
    const auto cluster = static_cast<std::uint32_t>(index + kExfatFirstCluster);
    const std::uint64_t clusterEnd = geometry.ClusterPosition(cluster) + geometry.clusterSize;
    std::array<std::uint8_t, kMaxSetBytes> bytes{};
    const std::size_t inCluster =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSetBytes, clusterEnd - position));
    auto read = volume.ReadAt(position, std::span(bytes.data(), inCluster));
    if (!read.ok() || read.value() != inCluster) return std::nullopt;
    auto decode = [&]() -> std::optional<ExfatEntrySet> {
        ExfatEntrySetDecoding decoding = DecodeExfatEntrySet(bytes);
        if (!decoding.ok()) return std::nullopt;
        return decoding.set;
    };
    // What cannot be read stays zero: a set that needs it fails its checksum.
    auto withNext = [&](std::uint32_t next) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(inCluster), bytes.end(), 0);
        if (geometry.IsCluster(next))
            (void)volume.ReadAt(geometry.ClusterPosition(next),
                                std::span(bytes.data() + inCluster, kMaxSetBytes - inCluster));
        return decode();
    };
    if (inCluster == kMaxSetBytes) return decode();
    const std::uint32_t chained = table.NextCluster(cluster);
    if (geometry.IsCluster(chained)) return withNext(chained);
    for (std::uint32_t step = 1; step <= kSetContinuationSearch; ++step) {
        const std::uint64_t next = std::uint64_t{cluster} + step;
        if (next > UINT32_MAX || !geometry.IsCluster(static_cast<std::uint32_t>(next))) break;
        if (auto set = withNext(static_cast<std::uint32_t>(next)); set && set->name == listedName) return set;
    }
    return std::nullopt;
}

// Where the file of a set lies: the clusters assigned after the walk, or its own run or chain,
// up to its valid data length and zeros after it.
FileSystemReader::LayoutResult SetLayout(const ExfatGeometry& geometry, const ClusterChainTable& table,
                                         const ExfatEntrySet& set, const FoundFile& file, std::uint64_t entryPosition) {
    FileLayout layout;
    layout.realSize = set.dataLength;
    layout.where = entryPosition;
    if (layout.realSize == 0) return layout;
    if (const auto* assigned = file.Locator().As<AssignedClustersLocator>()) {
        layout.validSize = std::min(set.validDataLength, layout.realSize);
        return AssignedLayout(*assigned, layout);
    }
    if (!file.Locator().IsEntry()) return NotThisFileSystemProblem(ProblemSubject::Locator, entryPosition);
    const ExfatExtent extent = ExfatClustersOf(geometry, table, set.firstCluster, layout.realSize, set.NoFatChain());
    // Bytes past the valid data length were never written: they read as zeros.
    const std::uint64_t valid = std::min(set.validDataLength, layout.realSize);
    layout.validSize = valid;
    std::uint64_t placed = 0;
    for (const ExfatRun& run : extent.runs) {
        if (placed >= valid) break;
        const std::uint64_t bytes = std::min(run.clusterCount * geometry.clusterSize, valid - placed);
        layout.AddData(geometry.ClusterPosition(run.firstCluster), bytes);
        placed += bytes;
    }
    // The first cluster lies outside the heap, or the chain or heap ends before the valid data.
    if (placed < valid) {
        layout.shortfall = RestoreShortfall::RunsEndEarly;
        return layout;
    }
    layout.AddZeros(layout.realSize - valid);
    return layout;
}

}  // namespace

LayoutResult OpenedExfat::Layout(const FoundFile& file) const {
    // A row of another volume (another disk selected since the scan) is not read here.
    if (!probed_ || file.fileSystem != FileSystemKind::ExFat) return NotThisFileSystemProblem();
    Volume& volume = this->volume();
    auto table = LoadExfatTable(volume, geometry_);
    if (!table.ok()) return table.error();

    // The row's own set, so that two rows with one name each restore their own file; a set that
    // no longer is the listed file (its folder was written since the scan) restores nothing.
    const auto entryPosition = static_cast<std::uint64_t>(file.entryPosition);
    std::optional<ExfatEntrySet> set = ReadSetAt(volume, geometry_, *table, entryPosition, file.name.view());
    if (!set || set->IsDirectory() || set->name != file.name) return EntryChangedProblem(entryPosition);

    LayoutResult layout = SetLayout(geometry_, *table, *set, file, entryPosition);
    // A set that claims more than the heap holds from its first cluster on is given that far.
    if (layout.ok() && geometry_.IsCluster(set->firstCluster)) layout->BoundTo(geometry_.BytesFrom(set->firstCluster));
    return layout;
}

}  // namespace kestrova
