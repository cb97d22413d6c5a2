// FAT12 and FAT16: which FAT a boot sector describes, the geometry with the fixed root
// directory region, impossible geometry, and the 12-bit and 16-bit table entries and chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/text.h"
#include "fat32/fat12_16_table.h"
#include "fat32/fat_family_geometry.h"
#include "recovery/problem_words.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

// Needs a fixture of at least 512 bytes. The first 512 bytes are enough even for the volume with
// 4096-byte sectors, because the parameter block lies at the start of the sector.
std::vector<std::uint8_t> BootSectorOf(const std::string& fixture) {
    std::vector<std::uint8_t> bytes = testing::FixtureBytes(fixture);
    return {bytes.begin(), bytes.begin() + 512};
}

// Checks the classifier against whole fixture images, so the fields come as a formatting tool left
// them and not from HandMadeBootSector.
TEST(FatClassification, RealVolumes) {
    struct Case {
        const char* fixture;
        // Empty when the sector describes none of FAT12, FAT16 and FAT32, as for the exFAT card.
        std::optional<FatKind> kind;
    } cases[] = {
        {"fat12-floppy", FatKind::Fat12},
        {"fat12-refused", FatKind::Fat12},
        {"fat16-card", FatKind::Fat16},
        {"fat16-refused", FatKind::Fat16},
        // Small FAT32 volumes (their cluster counts alone would say FAT16) stay FAT32.
        {"fat32-32k-cluster", FatKind::Fat32},
        {"fat32-64k-cluster", FatKind::Fat32},
        {"fat32-4k-sector", FatKind::Fat32},
        {"exfat-card", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyFatBootSector(BootSectorOf(c.fixture)), c.kind) << c.fixture;
    // An NTFS boot sector's parameter block passes the FAT32 field test; its name rules it out.
    std::vector<std::uint8_t> ntfs(512, 0);
    std::copy_n("NTFS    ", 8, ntfs.begin() + 3);
    StoreLe(ntfs, 11, 512, 2);
    ntfs[13] = 8;
    // Offset 36 is where FAT32 keeps its 32-bit FAT size. A non-zero value there, with the root
    // entry count and the 16-bit FAT size left at zero, is what makes this sector look like FAT32.
    StoreLe(ntfs, 36, 0x00800080, 4);
    EXPECT_EQ(ClassifyFatBootSector(ntfs), std::nullopt);
}

// A FAT16 parameter block of 512-byte sectors, one sector per cluster, 1 reserved sector, two
// FATs of 32 sectors and 512 root entries (32 sectors): the data region starts at sector 97.
std::vector<std::uint8_t> HandMadeBootSector(std::uint32_t clusters) {
    // Fields not set below stay zero. The FAT stays at 32 sectors whatever the cluster count, room
    // for 8192 16-bit entries, so the 65524-cluster sector suits the classification test but
    // describes more clusters than its FAT has entries for.
    std::vector<std::uint8_t> sector(512, 0);
    StoreLe(sector, 11, 512, 2);
    sector[13] = 1;
    StoreLe(sector, 14, 1, 2);
    sector[16] = 2;
    StoreLe(sector, 17, 512, 2);
    StoreLe(sector, 22, 32, 2);
    // One sector per cluster makes the sum simple: 1 + 2 * 32 + 32 = 97 sectors before the data,
    // then one for each cluster.
    const std::uint32_t total = 97 + clusters;
    // The 16-bit total at offset 19 holds at most 65535. 5000 clusters give 5097, which fits;
    // 65524 give 65621, which goes to offset 32 while offset 19 stays zero.
    if (total < 0x10000)
        StoreLe(sector, 19, total, 2);
    else
        StoreLe(sector, 32, total, 4);
    return sector;
}

// Pins the limits on both sides: below 4085 clusters is FAT12, from there on FAT16. The other
// cases show which fields overrule the count or make the sector no FAT at all.
TEST(FatClassification, ClusterCountAndTheTwoFields) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sector;
        std::optional<FatKind> kind;
    };
    // Takes the sector by value and returns the changed copy, so calls can be nested to change
    // several fields and no case affects another.
    auto changed = [](std::vector<std::uint8_t> sector, std::size_t offset, std::uint64_t value, std::size_t width) {
        StoreLe(sector, offset, value, width);
        return sector;
    };
    // With a total of 50 sectors against 97 before the data, the cluster count must come out as 0,
    // hence FAT12; an unsigned subtraction that wrapped would give a huge count instead. The FAT32
    // case keeps its 5000 clusters, which alone would say FAT16.
    Case cases[] = {
        {"4084 clusters", HandMadeBootSector(4084), FatKind::Fat12},
        {"4085 clusters", HandMadeBootSector(4085), FatKind::Fat16},
        {"65524 clusters, counted at offset 32", HandMadeBootSector(65524), FatKind::Fat16},
        {"no root entries", changed(HandMadeBootSector(5000), 17, 0, 2), std::nullopt},
        {"no 16-bit FAT size, no 32-bit one", changed(HandMadeBootSector(5000), 22, 0, 2), std::nullopt},
        {"no 16-bit FAT size but a 32-bit one: FAT32",
         changed(changed(changed(HandMadeBootSector(5000), 22, 0, 2), 17, 0, 2), 36, 40, 4), FatKind::Fat32},
        {"1000-byte sectors", changed(HandMadeBootSector(5000), 11, 1000, 2), std::nullopt},
        {"3 sectors per cluster", changed(HandMadeBootSector(5000), 13, 3, 1), std::nullopt},
        {"regions beyond the total sectors: no clusters", changed(HandMadeBootSector(5000), 19, 50, 2), FatKind::Fat12},
        {"all zeros", std::vector<std::uint8_t>(512, 0), std::nullopt},
        {"fewer than 36 bytes", std::vector<std::uint8_t>(30, 0xFF), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyFatBootSector(c.sector), c.kind) << c.what;
}

TEST(FatFamilyGeometry, FloppyAndCard) {
    // 1474560 bytes are 2880 sectors of 512, the volume's real size, so nothing is cut off by it.
    auto floppy = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(BootSectorOf("fat12-floppy")), 1474560);
    ASSERT_TRUE(floppy.ok()) << ToUtf8(ProblemText(floppy.error()));
    EXPECT_EQ(floppy->kind, FatKind::Fat12);
    EXPECT_EQ(floppy->clusterSize, 512u);
    EXPECT_EQ(floppy->fatPosition, 512u);
    EXPECT_EQ(floppy->fatSize, 9u * 512);
    EXPECT_EQ(floppy->fixedRoot->position, 19u * 512) << "1 reserved sector and two FATs of 9";
    EXPECT_EQ(floppy->fixedRoot->entryCount, 224u);
    // 224 entries of 32 bytes are 7168 bytes, exactly 14 sectors, which puts the data region at
    // sector 19 + 14 = 33.
    EXPECT_EQ(floppy->fixedRoot->size, 14u * 512);
    EXPECT_EQ(floppy->dataRegionStart, 33u * 512);
    // 2880 - 33 sectors, one to a cluster. The table has two entries more, because entries 0 and 1
    // stand for no cluster.
    EXPECT_EQ(floppy->clusterCount, 2847u);
    EXPECT_EQ(floppy->tableEntryCount, 2849u);
    // Cluster numbers start at 2, so cluster 2 is the first of the data region and cluster 10 lies
    // 8 sectors after it.
    EXPECT_EQ(floppy->ClusterPosition(2), 33u * 512);
    EXPECT_EQ(floppy->ClusterPosition(10), 41u * 512);

    auto card = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(BootSectorOf("fat16-card")), 16u << 20);
    ASSERT_TRUE(card.ok()) << ToUtf8(ProblemText(card.error()));
    EXPECT_EQ(card->kind, FatKind::Fat16);
    EXPECT_EQ(card->clusterSize, 2048u);
    EXPECT_EQ(card->fixedRoot->position, (4u + 2 * 32) * 512);
    EXPECT_EQ(card->fixedRoot->size, 512u * 32);
    EXPECT_EQ(card->dataRegionStart, (4u + 2 * 32 + 32) * 512);
    // 16 MiB are 32768 sectors; 4 reserved, 64 of FATs and 32 of root directory leave 32668, or
    // 8167 clusters of 4 sectors.
    EXPECT_EQ(card->clusterCount, (32768u - 100) / 4);
    EXPECT_EQ(card->tableEntryCount, card->clusterCount + 2);

    // An image cut short: only the clusters on it are clusters.
    auto cut = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(BootSectorOf("fat16-card")),
                                     card->dataRegionStart + 10 * 2048 + 100);
    ASSERT_TRUE(cut.ok());
    // Ten whole clusters fit; the 100 bytes after them make no eleventh. Entries 0 and 1 bring the
    // count to 12.
    EXPECT_EQ(cut->tableEntryCount, 12u);
    // A root region whose last sector is partly used still takes the whole sector.
    std::vector<std::uint8_t> sector = HandMadeBootSector(5000);
    // 17 entries take 544 bytes, 32 more than one sector, so the region is rounded up to two
    // sectors and the data starts after 1 + 64 + 2.
    StoreLe(sector, 17, 17, 2);
    auto odd = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(sector), 10u << 20);
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->fixedRoot->size, 1024u);
    EXPECT_EQ(odd->dataRegionStart, (1u + 64 + 2) * 512);
}

// Each case spoils one field of a sector that is otherwise valid. That sector describes 5097
// sectors, about 2.5 MiB, so a volume of 8 MiB is refused only for the changed field. The root
// region case uses 1 MiB because 65535 entries take just under 2 MiB.
TEST(FatFamilyGeometry, ImpossibleGeometryIsRefused) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
        std::uint64_t volumeSize;
        // A part of the expected message, not the whole of it; it is searched for in the problem's
        // text.
        const char* message;
    } cases[] = {
        {"0 bytes per sector", 11, 0, 2, 8u << 20, "gives 0 bytes per sector; sectors of 512 to 4096"},
        {"8192 bytes per sector", 11, 8192, 2, 8u << 20, "gives 8192 bytes per sector; sectors of 512 to 4096"},
        {"0 sectors per cluster", 13, 0, 1, 8u << 20, "gives 0 sectors per cluster; clusters of 1 to 128 sectors"},
        {"6 sectors per cluster", 13, 6, 1, 8u << 20, "gives 6 sectors per cluster"},
        {"no reserved sectors", 14, 0, 2, 8u << 20, "has no file allocation table"},
        {"no FAT", 16, 0, 1, 8u << 20, "has no file allocation table"},
        {"no FAT sectors", 22, 0, 2, 8u << 20, "has no file allocation table"},
        {"no root entries", 17, 0, 2, 8u << 20, "has no root directory"},
        {"a FAT past the volume's end", 22, 0xFFFF, 2, 8u << 20, "beyond the end of the volume"},
        {"a root region past the volume's end", 17, 0xFFFF, 2, 1u << 20, "beyond the end of the volume"},
        {"no sectors after the root region", 19, 97, 2, 8u << 20, "This FAT12 volume has no clusters"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> sector = HandMadeBootSector(5000);
        StoreLe(sector, c.offset, c.value, c.width);
        auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(sector), c.volumeSize);
        ASSERT_FALSE(geometry.ok()) << c.what;
        const std::string words = ToUtf8(ProblemText(geometry.error()));
        EXPECT_NE(words.find(c.message), std::string::npos) << c.what << ": " << words;
    }
    // 128 sectors is the largest cluster the field holds, 64 KiB of 512-byte sectors.
    std::vector<std::uint8_t> sector = HandMadeBootSector(5000);
    // The field is one byte and must be a power of two, so 128 is the last value that fits.
    sector[13] = 128;
    // 640097 sectors do not fit 16 bits, so the total goes to offset 32. The 5097 that
    // HandMadeBootSector left at offset 19 has to be cleared, since the 32-bit total counts only
    // when the 16-bit one is zero. The volume size of 400 MiB leaves room for the 313 MiB
    // described.
    StoreLe(sector, 32, 97 + 5000 * 128, 4);
    StoreLe(sector, 19, 0, 2);
    EXPECT_TRUE(MakeFat12Or16Geometry(DecodeFat12Or16BootSector(sector), 400u << 20).ok());
}

// Packs 12-bit entries bit by bit, entry n at bit 12 n of the table, low bits first.
std::vector<std::uint8_t> PackFat12(const std::vector<std::uint32_t>& entries) {
    // Rounded up to whole bytes: 11 entries are 132 bits, so 17 bytes with 4 bits unused.
    std::vector<std::uint8_t> bytes((entries.size() * 12 + 7) / 8, 0);
    // Entry 3, 0xABC, starts at bit 36: its low digit C goes to the high half of byte 4, and byte
    // 5 is 0xAB. Entry 2 before it ends in the low half of byte 4.
    for (std::size_t n = 0; n < entries.size(); ++n)
        for (std::size_t bit = 0; bit < 12; ++bit)
            if ((entries[n] >> bit & 1) != 0)
                bytes[(n * 12 + bit) / 8] |= static_cast<std::uint8_t>(1 << ((n * 12 + bit) % 8));
    return bytes;
}

TEST(Fat12Table, EvenEntriesTakeTheLowTwelveBitsOddOnesTheHigh) {
    const std::vector<std::uint32_t> entries = {0xFF0, 0xFFF, 0x003, 0xABC, 0x123, 0x800,
                                                0x001, 0xFF7, 0xFF8, 0x000, 0xFFF};
    const std::vector<std::uint8_t> bytes = PackFat12(entries);
    for (std::uint32_t n = 0; n < entries.size(); ++n) EXPECT_EQ(DecodeFat12Entry(bytes, n), entries[n]) << n;
    // The floppy's first bytes, as mkfs.fat wrote them: the media descriptor F0 in entry 0.
    std::vector<std::uint8_t> floppy = testing::FixtureBytes("fat12-floppy");
    // Three bytes hold exactly entries 0 and 1, which makes entry 2 the first one past the view.
    EXPECT_EQ(DecodeFat12Entry(ByteView(floppy).Sub(512, 3), 0), 0xFF0u);
    EXPECT_EQ(DecodeFat12Entry(ByteView(floppy).Sub(512, 3), 1), 0xFFFu);
    // An entry whose bytes run past the table reads as free.
    EXPECT_EQ(DecodeFat12Entry(ByteView(floppy).Sub(512, 3), 2), 0u);
    // The entry's byte position, about 6.4 billion, does not fit 32 bits; it must still count as
    // past the table.
    EXPECT_EQ(DecodeFat12Entry(bytes, 0xFFFFFFFF), 0u);
    // 16-bit entries are stored low byte first, so F7 FF reads as 0xFFF7. In the next check only
    // one byte of entry 1 is there, and half an entry also reads as free.
    EXPECT_EQ(DecodeFat16Entry(std::vector<std::uint8_t>{0x34, 0x12, 0xF7, 0xFF}, 1), 0xFFF7u);
    EXPECT_EQ(DecodeFat16Entry(std::vector<std::uint8_t>{0x34, 0x12, 0xF7}, 1), 0u);
}

TEST(Fat12Or16Table, ChainsEndAtMarksFreeEntriesForeignClustersAndLoops) {
    // Cluster: 2->3->4 end; 5->6 bad; 7<->8 loop; 9 free next; 10 -> 100 (no cluster).
    const std::vector<std::uint32_t> entries = {0xFF8, 0xFFF, 3, 4, 0xFFF, 6, 0xFF7, 8, 7, 0, 100};
    // A chain keeps the cluster whose entry stops it: 6 is listed although its entry is the bad
    // mark, and 10 although it points outside the table. Starting at 0, 1 or any number from 11 up
    // gives an empty chain, as none of them is a cluster here.
    struct Case {
        std::uint32_t first;
        std::vector<std::uint32_t> chain;
    } cases[] = {{2, {2, 3, 4}}, {5, {5, 6}}, {9, {9}}, {10, {10}}, {0, {}}, {1, {}}, {11, {}}, {0xFFF, {}}};
    // The same links are checked in both widths, so the two kinds must agree on where chains end.
    for (FatKind kind : {FatKind::Fat12, FatKind::Fat16}) {
        std::vector<std::uint8_t> bytes;
        if (kind == FatKind::Fat12) {
            bytes = PackFat12(entries);
        } else {
            for (std::uint32_t entry : entries) {
                // Marks have to be widened with the entry: 0xFF7 becomes 0xFFF7 and 0xFFF becomes
                // 0xFFFF. Left as it is, 0xFF7 would be an ordinary cluster number in FAT16. Plain
                // links such as 3 or 100 stay unchanged.
                std::uint32_t wide = entry >= 0xFF7 ? entry | 0xF000 : entry;
                bytes.push_back(static_cast<std::uint8_t>(wide));
                bytes.push_back(static_cast<std::uint8_t>(wide >> 8));
            }
        }
        Fat12Or16Table table(kind, bytes, static_cast<std::uint32_t>(entries.size()));
        // The limit of 1000 is far above the 11 entries, so these chains end by the table's
        // contents and not by the caller's limit.
        for (const Case& c : cases) EXPECT_EQ(table.Chain(c.first, 1000), c.chain) << int(kind) << " from " << c.first;
        // A loop ends after as many clusters as the table holds, or the caller's limit.
        EXPECT_EQ(table.Chain(7, 1000).size(), entries.size());
        // Repeated clusters are kept in the list, so a caller can get the same cluster twice from
        // a looped chain.
        EXPECT_EQ(table.Chain(7, 3), std::vector<std::uint32_t>({7, 8, 7}));
        // The marks are tested on what NextCluster returns, the entry's value, and not on the
        // cluster number: cluster 6 holds the bad mark, cluster 4 the end mark and cluster 3 a
        // plain link to 4.
        EXPECT_TRUE(table.IsBadCluster(table.NextCluster(5 + 1)));
        EXPECT_TRUE(table.IsEndOfChain(table.NextCluster(4)));
        EXPECT_FALSE(table.IsEndOfChain(table.NextCluster(3)));
        EXPECT_EQ(table.NextCluster(11), 0u) << "beyond the table: free";
    }
}

}  // namespace
}  // namespace kestrova
