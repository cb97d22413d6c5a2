// The exFAT boot sector and its geometry: the real card's values, and every impossible
// geometry refused before anything is read or allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "exfat/exfat_boot_sector.h"
#include "support/fixtures.h"
#include "volume/boot_sector.h"

namespace kestrova {
namespace {

// Takes boot sectors through classification, decoding and the geometry check, and compares what
// comes out. The geometry tests start from a fresh copy of the card's first 512 bytes, patch
// fields at their on-disk offsets, and hand the decoded sector to MakeExfatGeometry along with a
// volume size given separately. The result holds either a geometry or an error, so ok() is
// asserted before the tests rely on one or the other. The tests share no sector, so a patch made
// in one can't reach another.
constexpr std::uint64_t kCardSize = 8u << 20;

// The boot sector mkfs.exfat wrote for the 8 MiB card: 512-byte sectors, 4 KiB clusters, the
// FAT at sector 2048 (16 sectors), the heap at sector 4096 with 1536 clusters, root cluster 5.
std::vector<std::uint8_t> CardBootSector() {
    std::vector<std::uint8_t> bytes = testing::FixtureBytes("exfat-card");
    // Keeps only the first 512 bytes, as a copy the caller may patch. The fixture must be at least
    // that long for the range to be valid.
    return {bytes.begin(), bytes.begin() + 512};
}

TEST(ExfatBootSector, RealCardGeometry) {
    std::vector<std::uint8_t> sector = CardBootSector();
    const BootSectorClass classified = ClassifyBootSector(sector);
    EXPECT_EQ(classified.kind, FileSystemKind::ExFat);
    EXPECT_FALSE(classified.Accepts(FileSystemKind::Fat32)) << "exFAT zeroes the FAT parameter block";
    EXPECT_FALSE(classified.Accepts(FileSystemKind::Ntfs));
    ExfatBootSector bootSector = DecodeExfatBootSector(sector);
    // The length field counts sectors, not bytes: 8 MiB / 512 = 16384.
    EXPECT_EQ(bootSector.volumeLength, kCardSize / 512);
    auto geometry = MakeExfatGeometry(bootSector, kCardSize);
    ASSERT_TRUE(geometry.ok()) << geometry.error().context;
    EXPECT_EQ(geometry->bytesPerSector, 512u);
    EXPECT_EQ(geometry->clusterSize, 4096u);
    EXPECT_EQ(geometry->fatPosition, 1u << 20);
    EXPECT_EQ(geometry->fatSize, 16u * 512);
    EXPECT_EQ(geometry->heapStart, 2u << 20);
    EXPECT_EQ(geometry->clusterCount, 1536u);
    EXPECT_EQ(geometry->rootCluster, 5u);
    EXPECT_EQ(geometry->ClusterPosition(2), 2u << 20);
    // Cluster numbers start at 2, so cluster 5 lies three clusters past the heap's start.
    EXPECT_EQ(geometry->ClusterPosition(5), (2u << 20) + 3 * 4096);
    // With 1536 clusters numbered from 2, the last is 2 + 1536 - 1 = 1537.
    EXPECT_TRUE(geometry->IsCluster(1537));
    EXPECT_FALSE(geometry->IsCluster(1538));
    EXPECT_FALSE(geometry->IsCluster(1));
    EXPECT_TRUE(geometry->RunFits(1537, 4096));
    // One byte more would need cluster 1538, so the run is refused although its first cluster is
    // valid.
    EXPECT_FALSE(geometry->RunFits(1537, 4097));
    EXPECT_TRUE(geometry->RunFits(2, 1536u * 4096));
    // Even an empty run needs a first cluster inside the heap.
    EXPECT_FALSE(geometry->RunFits(0, 0));
    EXPECT_EQ(geometry->ClustersFor(0), 0u);
    // A partly filled cluster counts whole: 4097 bytes need two of 4096.
    EXPECT_EQ(geometry->ClustersFor(4097), 2u);
}

TEST(ExfatBootSector, OtherFileSystemsAreNotExfat) {
    for (const char* name : {"fat32-64k-cluster", "fat16-card", "fat12-floppy"}) {
        std::vector<std::uint8_t> bytes = testing::FixtureBytes(name);
        EXPECT_FALSE(ClassifyBootSector(ByteView(bytes).Sub(0, 512)).Accepts(FileSystemKind::ExFat)) << name;
    }
}

TEST(ExfatBootSector, ClustersOfUpTo32MiBAndTheActiveFat) {
    std::vector<std::uint8_t> sector = CardBootSector();
    sector[109] = 16;  // 512 << 16: 32 MiB clusters, on a volume large enough for 1536 of them
    // The size passed in ends exactly after the 1536th cluster. The sector's own length field
    // still says 16384 sectors, so it is this argument that bounds the clusters.
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(sector), (2u << 20) + (1536ull << 25));
    ASSERT_TRUE(geometry.ok()) << geometry.error().context;
    EXPECT_EQ(geometry->clusterSize, 32u << 20);

    // A transaction-safe volume: two FATs, volume flag bit 0 says the second is in use.
    sector = CardBootSector();
    sector[110] = 2;
    StoreLe(sector, 106, 1, 2);
    geometry = MakeExfatGeometry(DecodeExfatBootSector(sector), kCardSize);
    ASSERT_TRUE(geometry.ok()) << geometry.error().context;
    // The second FAT follows the first directly, 16 sectors or 8192 bytes further on.
    EXPECT_EQ(geometry->fatPosition, (1u << 20) + 16 * 512);
}

// The FAT needs 1536 + 2 entries of 4 bytes, since entries 0 and 1 belong to no cluster: 6152
// bytes, while 12 sectors hold only 6144. A count of 0xFFFFFFF6 would number the last cluster
// 0xFFFFFFF7, which is the FAT's bad-cluster mark.
TEST(ExfatBootSector, ImpossibleGeometryIsRefused) {
    struct Case {
        const char* what;
        std::size_t offset;
        // Where this is 1536 at offset 92, it repeats the card's own cluster count, so only the
        // volume size differs.
        std::uint64_t value;
        std::size_t width;
        std::uint64_t volumeSize;
        // A part of the expected text is enough. It also pins the order of the checks: a 4096-byte
        // volume can't hold the heap either, yet the FAT must be the one reported.
        const char* message;
    } cases[] = {
        {"256-byte sectors", 108, 8, 1, kCardSize, "2^8 bytes per sector; sectors of 512 to 4096 bytes are supported"},
        {"8 KiB sectors", 108, 13, 1, kCardSize, "2^13 bytes per sector"},
        {"sectors of 2^255 bytes", 108, 255, 1, kCardSize, "2^255 bytes per sector"},
        {"64 MiB clusters", 109, 17, 1, kCardSize, "2^17 sectors per cluster; clusters of up to 32 MB are supported"},
        {"a cluster shift of 255", 109, 255, 1, kCardSize, "clusters of up to 32 MB"},
        {"no FAT", 110, 0, 1, kCardSize, "gives 0 allocation tables"},
        {"three FATs", 110, 3, 1, kCardSize, "gives 3 allocation tables"},
        {"no clusters", 92, 0, 4, kCardSize, "gives 0 clusters"},
        {"more clusters than FAT marks allow", 92, 0xFFFFFFF6, 4, kCardSize, "gives 4294967286 clusters"},
        {"a FAT over the boot regions", 80, 23, 4, kCardSize, "allocation table is misplaced or too small"},
        {"a FAT too small for 1536 clusters", 84, 12, 4, kCardSize, "allocation table is misplaced or too small"},
        {"a FAT past the volume's end", 80, 0xFFFFFF00, 4, kCardSize, "allocation table lies beyond the end"},
        {"a FAT as long as the volume", 84, 0x10000000, 4, kCardSize, "allocation table lies beyond the end"},
        {"a heap inside the FAT", 88, 2050, 4, kCardSize, "cluster heap lies outside the volume"},
        {"a heap past the volume's end", 88, 0xFFFFFFFF, 4, kCardSize, "cluster heap lies outside the volume"},
        {"one cluster more than the volume holds", 92, 1537, 4, kCardSize,
         "counts more clusters than the volume holds"},
        {"a volume one byte short", 92, 1536, 4, kCardSize - 1, "counts more clusters than the volume holds"},
        {"a volume smaller than its FAT", 92, 1536, 4, 4096, "allocation table lies beyond the end"},
        {"root cluster 0", 96, 0, 4, kCardSize, "root directory lies outside its clusters"},
        {"root cluster 1", 96, 1, 4, kCardSize, "root directory lies outside its clusters"},
        {"root cluster past the heap", 96, 1538, 4, kCardSize, "root directory lies outside its clusters"},
        {"root cluster 0xFFFFFFFF", 96, 0xFFFFFFFF, 4, kCardSize, "root directory lies outside its clusters"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> sector = CardBootSector();
        StoreLe(sector, c.offset, c.value, c.width);
        auto geometry = MakeExfatGeometry(DecodeExfatBootSector(sector), c.volumeSize);
        ASSERT_FALSE(geometry.ok()) << c.what;
        EXPECT_NE(geometry.error().context.find(c.message), std::string::npos)
            << c.what << ": " << geometry.error().context;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // message's prefix.
        EXPECT_EQ(geometry.error().context.rfind("This exFAT volume", 0), 0u) << c.what;
    }
    // The last cluster may end exactly at the volume's end, and the root may be the last cluster.
    std::vector<std::uint8_t> sector = CardBootSector();
    // Cluster 1537 ends at 2 MiB + 1536 * 4 KiB = 8 MiB, the card's exact size.
    StoreLe(sector, 96, 1537, 4);
    EXPECT_TRUE(MakeExfatGeometry(DecodeExfatBootSector(sector), kCardSize).ok());
    // A boot sector cut short decodes as zeros and is refused.
    EXPECT_FALSE(MakeExfatGeometry(DecodeExfatBootSector(ByteView(sector).Sub(0, 100)), kCardSize).ok());
}

}  // namespace
}  // namespace kestrova
