// The FAT family's allocation tables are held as their entries lie on disk: FAT12's packed
// 12-bit entries, FAT16's 16-bit ones and the 32-bit entries of FAT32 and exFAT, none widened
// into a copy. The heap the process holds is counted before and after each table is loaded.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_table.h"
#include "fat32/fat12_16_table.h"
#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_table.h"
#include "fat32/fat_family_geometry.h"
#include "support/fixtures.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

// The heap bytes the process holds now: small chunks and the ones the allocator maps on its own.
std::size_t HeapBytesHeld() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a table costs once loaded, beside its entries' size on disk.
struct TableCost {
    std::size_t heapBytes = 0;     // held after the load, less before it
    std::size_t storageBytes = 0;  // what the table says it holds
    std::uint64_t diskBytes = 0;   // the entries the table describes, as the FAT stores them
    std::uint32_t entryCount = 0;
};

// Loads the table a reader loads and measures it while it is alive.
template <typename Load>
TableCost Measure(Load load, std::uint64_t bitsPerEntry) {
    TableCost cost;
    const std::size_t before = HeapBytesHeld();
    auto table = load();
    const std::size_t after = HeapBytesHeld();
    EXPECT_TRUE(table.ok());
    if (!table.ok()) return cost;
    cost.heapBytes = after - before;
    cost.storageBytes = table->StorageBytes();
    cost.entryCount = table->entryCount();
    cost.diskBytes = (std::uint64_t{table->entryCount()} * bitsPerEntry + 7) / 8;
    return cost;
}

TableCost SmallFatTable(MemoryVolume& volume, ByteView bootSector) {
    auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(bootSector), volume.Size());
    EXPECT_TRUE(geometry.ok());
    if (!geometry.ok()) return {};
    return Measure([&] { return LoadFat12Or16Table(volume, *geometry); }, geometry->kind == FatKind::Fat12 ? 12 : 16);
}

TableCost Fat32VolumeTable(MemoryVolume& volume, ByteView bootSector) {
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(bootSector), volume.Size());
    EXPECT_TRUE(geometry.ok());
    if (!geometry.ok()) return {};
    return Measure([&] { return LoadFat32Table(volume, *geometry); }, 32);
}

TableCost ExfatVolumeTable(MemoryVolume& volume, ByteView bootSector) {
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(bootSector), volume.Size());
    EXPECT_TRUE(geometry.ok());
    if (!geometry.ok()) return {};
    return Measure([&] { return LoadExfatTable(volume, *geometry); }, 32);
}

struct TableCase {
    std::string name;
    std::string fixture;
    TableCost (*measure)(MemoryVolume&, ByteView);
};

class TableOnDisk : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableOnDisk, HeldInTheBytesItsEntriesTakeOnDisk) {
    const std::vector<std::uint8_t> bytes = testing::FixtureBytes(GetParam().fixture);
    const std::vector<std::uint8_t> bootSector(bytes.begin(), bytes.begin() + 512);
    MemoryVolume volume(bytes);
    const TableCost cost = GetParam().measure(volume, bootSector);
    ASSERT_GT(cost.entryCount, 2u);
    EXPECT_EQ(cost.storageBytes, cost.diskBytes);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator keeps its own books; mallinfo2 does not see its chunks.
    GTEST_SKIP() << "the heap is not counted under AddressSanitizer";
#endif
    // The allocator's own bookkeeping adds a few bytes to a chunk; a table widened to 32-bit
    // entries would take twice as much (FAT16) or more (FAT12).
    EXPECT_GE(cost.heapBytes, cost.diskBytes);
    EXPECT_LE(cost.heapBytes, cost.diskBytes + 64) << cost.entryCount << " entries";
}

INSTANTIATE_TEST_SUITE_P(FatFamily, TableOnDisk,
                         ::testing::Values(TableCase{"Fat12", "fat12-floppy", SmallFatTable},
                                           TableCase{"Fat16", "fat16-card", SmallFatTable},
                                           TableCase{"Fat32", "fat32-tree", Fat32VolumeTable},
                                           TableCase{"Exfat", "exfat-card", ExfatVolumeTable}),
                         [](const ::testing::TestParamInfo<TableCase>& tableCase) { return tableCase.param.name; });

}  // namespace
}  // namespace kestrova
