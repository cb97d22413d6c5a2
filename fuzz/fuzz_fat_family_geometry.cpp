// Boot sectors of exFAT, FAT12 and FAT16 and what is built on them. The first byte picks the
// file system (even: exFAT, odd: FAT12/16), the next eight give the volume's size, then comes
// the 512-byte boot sector, and the rest stands for the allocation table or bitmap. Whatever
// geometry is accepted must keep every region and cluster inside the volume; chains must end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "exfat/exfat_bitmap.h"
#include "exfat/exfat_boot_sector.h"
#include "fat32/fat12_16_table.h"
#include "fat32/fat_family_geometry.h"

namespace {

using namespace kestrova;

void CheckExfat(ByteView sector, std::uint64_t volumeSize, ByteView rest) {
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(sector), volumeSize);
    if (!geometry.ok()) return;
    const ExfatGeometry& g = *geometry;
    if (g.clusterSize == 0 || g.clusterSize > kExfatMaxClusterSize) __builtin_trap();
    if (g.fatPosition > volumeSize || g.fatSize > volumeSize - g.fatPosition) __builtin_trap();
    if (g.heapStart > volumeSize || std::uint64_t{g.clusterCount} * g.clusterSize > volumeSize - g.heapStart)
        __builtin_trap();
    if (!g.IsCluster(g.rootCluster) || g.ClusterPosition(g.rootCluster) >= volumeSize) __builtin_trap();
    if (g.RunFits(g.rootCluster, UINT64_MAX) || g.RunFits(0, 0)) __builtin_trap();
    ExfatAllocationBitmap bitmap(std::vector<std::uint8_t>(rest.data(), rest.data() + rest.size()), g.clusterCount);
    for (std::uint32_t cluster : {0u, 1u, 2u, g.rootCluster, g.clusterCount + 1, g.clusterCount + 2, UINT32_MAX})
        (void)bitmap.IsAllocated(cluster);
}

void CheckFat12Or16(ByteView sector, std::uint64_t volumeSize, ByteView rest) {
    (void)ClassifyFatBootSector(sector);
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(sector), volumeSize);
    if (!geometry.ok()) return;
    const FatGeometry& g = *geometry;
    if (g.dataRegionStart > volumeSize || g.fatPosition + g.fatSize > volumeSize) __builtin_trap();
    if (g.tableEntryCount > 0xFFF7) __builtin_trap();
    // The clusters the table names lie on the volume.
    if (g.tableEntryCount > 2 && g.ClusterPosition(g.tableEntryCount - 1) + g.clusterSize > volumeSize)
        __builtin_trap();
    Fat12Or16Table table(g.kind, std::vector<std::uint8_t>(rest.data(), rest.data() + rest.size()), g.tableEntryCount);
    for (std::uint32_t first = 0; first < 16; ++first) {
        std::vector<std::uint32_t> chain = table.Chain(first, UINT32_MAX);
        if (chain.size() > g.tableEntryCount) __builtin_trap();
        for (std::uint32_t cluster : chain)
            if (!table.IsCluster(cluster)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    if (size < 1 + 8 + 512) return 0;
    const std::uint64_t volumeSize = input.Le64(1);
    const ByteView sector = input.Sub(9, 512);
    const ByteView rest = input.From(9 + 512);
    if ((data[0] & 1) == 0)
        CheckExfat(sector, volumeSize, rest);
    else
        CheckFat12Or16(sector, volumeSize, rest);
    return 0;
}
