#include "fat32/fat12_16_table.h"

#include <algorithm>
#include <utility>

namespace kestrova {

std::uint32_t DecodeFat12Entry(ByteView table, std::uint32_t cluster) {
    const std::size_t offset = std::size_t{cluster} + cluster / 2;
    if (!table.Has(offset, 2)) return 0;
    const std::uint32_t pair = table.Le16(offset);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
}

std::uint32_t DecodeFat16Entry(ByteView table, std::uint32_t cluster) {
    const std::size_t offset = std::size_t{cluster} * 2;
    return table.Has(offset, 2) ? table.Le16(offset) : 0;
}

Fat12Or16Table::Fat12Or16Table(FatKind kind, std::vector<std::uint8_t> bytes, std::uint32_t entryCount)
    : ClusterChainTable(entryCount), kind_(kind), bytes_(std::move(bytes)) {}

std::uint32_t Fat12Or16Table::NextCluster(std::uint32_t cluster) const {
    if (!Holds(cluster)) return 0;
    return kind_ == FatKind::Fat12 ? DecodeFat12Entry(bytes_, cluster) : DecodeFat16Entry(bytes_, cluster);
}

std::vector<std::uint32_t> Fat12Or16Table::Chain(std::uint32_t first, std::uint32_t maxClusters) const {
    std::vector<std::uint32_t> clusters;
    // No chain is longer than the table: a longer one has looped.
    const std::uint32_t limit = std::min(maxClusters, entryCount_);
    for (std::uint32_t cluster = first; IsCluster(cluster) && clusters.size() < limit; cluster = NextCluster(cluster)) {
        clusters.push_back(cluster);
    }
    return clusters;
}

Result<Fat12Or16Table> LoadFat12Or16Table(Volume& volume, const FatGeometry& geometry) {
    // Only the entries of the volume's clusters are read: at most 0xFFF7 entries, 128 KiB,
    // however large the boot sector says the FAT is. The geometry keeps them inside the volume.
    const std::uint64_t entryBytes = geometry.kind == FatKind::Fat12
                                         ? (std::uint64_t{geometry.tableEntryCount} * 3 + 1) / 2
                                         : std::uint64_t{geometry.tableEntryCount} * 2;
    std::vector<std::uint8_t> bytes(std::min(entryBytes, geometry.fatSize));
    auto read = volume.ReadAt(geometry.fatPosition, bytes);
    if (!read.ok()) return read.error();
    if (read.value() != bytes.size()) return SystemError(EIO, "the file allocation table was read short");
    return Fat12Or16Table(geometry.kind, std::move(bytes), geometry.tableEntryCount);
}

}  // namespace kestrova
