// The FAT32 boot sector's geometry, the allocation table and its chain rule, and the directory
// entry's display name and time.
#include <gtest/gtest.h>

#include <ctime>

#include "base/format_text.h"
#include "base/text.h"
#include "fat32/fat32_boot_sector.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32/fat32_reader.h"
#include "fat32/fat32_table.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::CraftedFat32;
using testing::RecordingHost;

// Clusters are numbered from 2, so a volume of 200 clusters needs 202 table entries, the first two
// belonging to no cluster. A cluster n starts at the data region plus (n - 2) cluster sizes, which
// the expectations below check for n = 2 and n = 7.
TEST(FatGeometry, PositionsFollowTheBootSector) {
    // One reserved sector, one FAT, one sector per cluster: cluster 2 lies right after the FAT.
    CraftedFat32 volume(
        {.bytesPerSector = 512, .sectorsPerCluster = 1, .clusters = 200, .reservedSectors = 1, .numberOfFats = 1});
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(volume.BootSector()), volume.bytes.size());
    ASSERT_TRUE(geometry.ok());
    // Rounded up to whole sectors: 202 entries of 4 bytes are 808 bytes, so (808 + 511) / 512 = 2
    // sectors. With the one reserved sector the data starts at sector 3, byte 1536, and cluster 7
    // at 1536 + 2560 = 4096.
    const std::uint64_t sectorsPerFat = (202 * 4 + 511) / 512;
    EXPECT_EQ(geometry->fatPosition, 512u);
    EXPECT_EQ(geometry->dataRegionStart, (1 + sectorsPerFat) * 512);
    EXPECT_EQ(geometry->ClusterPosition(2), geometry->dataRegionStart);
    EXPECT_EQ(geometry->ClusterPosition(7), geometry->dataRegionStart + 5 * 512);
    // A directory entry takes 32 bytes, so a 512-byte cluster holds 16.
    EXPECT_EQ(geometry->entriesPerCluster, 16u);
    // The two FAT sectors have room for 256 entries; the count follows the clusters that exist, so
    // the slack at the end of the last sector is not taken for clusters.
    EXPECT_EQ(geometry->tableEntryCount, 202u) << "the FAT's entries for the volume's 200 clusters";
}

TEST(FatGeometry, RealImageWithFourKilobyteSectors) {
    auto bytes = testing::FixtureBytes("fat32-4k-sector");
    // The first 512 bytes are enough even where a sector is 4096 bytes long, because the fields
    // the geometry needs lie inside them.
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(ByteView(bytes).Sub(0, 512)), bytes.size());
    ASSERT_TRUE(geometry.ok());
    EXPECT_EQ(geometry->bytesPerSector, 4096u);
    EXPECT_EQ(geometry->clusterSize, 4096u);
    EXPECT_EQ(geometry->entriesPerCluster, 128u);
    EXPECT_EQ(geometry->dataRegionStart % 4096, 0u);
}

TEST(FatGeometry, RootClusterFromOffset44WhenItNamesACluster) {
    // With 64 clusters the valid numbers run from 2 to 65. So 65 is the last root accepted as
    // written, and 66, the first past the end, falls back to cluster 2 just as 0 and 1 do; the
    // volume is still accepted.
    struct Case {
        std::uint32_t field;
        std::uint32_t root;
    } cases[] = {{2, 2}, {5, 5}, {65, 65}, {0, 2}, {1, 2}, {66, 2}, {0xFFFFFFFF, 2}};
    for (const Case& c : cases) {
        CraftedFat32 volume({.clusters = 64});
        StoreLe(volume.bytes, 44, c.field, 4);
        auto geometry = MakeFat32Geometry(DecodeFat32BootSector(volume.BootSector()), volume.bytes.size());
        ASSERT_TRUE(geometry.ok());
        EXPECT_EQ(geometry->rootCluster, c.root) << c.field;
    }
}

// Every impossible geometry is refused with a clear message in an error box, before the
// volume is read any further and before anything is allocated for it.
TEST(FatGeometry, ImpossibleGeometryIsRefusedBeforeAnyRead) {
    // Each case overwrites one little-endian field of width bytes at offset in an otherwise valid
    // boot sector, so the message can only come from that field.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
        const char* message;
    } cases[] = {
        {"0 bytes per sector", 11, 0, 2,
         "This FAT32 volume gives 0 bytes per sector; sectors of 512 to 4096 bytes are supported"},
        {"256 bytes per sector", 11, 256, 2,
         "This FAT32 volume gives 256 bytes per sector; sectors of 512 to 4096 bytes are supported"},
        {"8192 bytes per sector", 11, 8192, 2,
         "This FAT32 volume gives 8192 bytes per sector; sectors of 512 to 4096 bytes are supported"},
        {"1000 bytes per sector", 11, 1000, 2,
         "This FAT32 volume gives 1000 bytes per sector; sectors of 512 to 4096 bytes are supported"},
        {"0 sectors per cluster", 13, 0, 1,
         "This FAT32 volume gives 0 sectors per cluster; clusters of 1 to 128 sectors (a power of two) are supported"},
        {"3 sectors per cluster", 13, 3, 1,
         "This FAT32 volume gives 3 sectors per cluster; clusters of 1 to 128 sectors (a power of two) are supported"},
        {"no reserved sectors", 14, 0, 2, "This FAT32 volume has no file allocation table"},
        {"no FAT", 16, 0, 1, "This FAT32 volume has no file allocation table"},
        {"0 sectors per FAT", 36, 0, 4, "This FAT32 volume has no file allocation table"},
        {"a FAT larger than the volume", 36, 0xFFFFFFFF, 4,
         "This FAT32 volume's file allocation table is larger than the volume"},
        {"FATs beyond the volume", 16, 255, 1, "This FAT32 volume's file allocation table is larger than the volume"},
        {"reserved sectors beyond the volume", 14, 0xFFFF, 2,
         "This FAT32 volume's file allocation table is larger than the volume"},
    };
    for (const Case& c : cases) {
        CraftedFat32 crafted({.clusters = 64});
        StoreLe(crafted.bytes, c.offset, c.value, c.width);
        // Copied after the field is changed, so the scan sees the damage. The sector is handed
        // over separately from the volume, which is why a read count of zero is possible below.
        std::vector<std::uint8_t> bootSector(crafted.bytes.begin(), crafted.bytes.begin() + 512);
        MemoryVolume volume(crafted.bytes);
        RecordingHost host;
        RecoverySession session(host);
        EXPECT_EQ(session.RunScan(Fat32Reader(), volume, bootSector), CommandOutcome::Failed) << c.what;
        // The whole call list is compared, not just the boxes: the error box must be the only
        // thing the host is asked to do.
        EXPECT_EQ(host.calls, std::vector<std::string>{std::string("box error: ") + c.message}) << c.what;
        EXPECT_EQ(volume.readCount(), 0u) << c.what;
    }
}

TEST(FatGeometry, EveryClusterSizeTheFieldHoldsIsRead) {
    // Up to 128 sectors of 4096 bytes (512 KiB); a count that is no power of two is refused.
    for (auto [bytesPerSector, sectorsPerCluster, accepted] :
         {std::tuple{512, 128, true}, std::tuple{4096, 16, true}, std::tuple{1024, 128, true},
          std::tuple{4096, 128, true}, std::tuple{4096, 96, false}}) {
        // The casts are needed because the tuples hold int, and braces do not allow a narrowing
        // conversion from a variable.
        CraftedFat32 volume({.bytesPerSector = static_cast<std::uint16_t>(bytesPerSector),
                             .sectorsPerCluster = static_cast<std::uint8_t>(sectorsPerCluster),
                             .clusters = 8});
        // 96 lies within the range of 1 to 128, so only the power-of-two rule can refuse it.
        auto geometry = MakeFat32Geometry(DecodeFat32BootSector(volume.BootSector()), volume.bytes.size());
        EXPECT_EQ(geometry.ok(), accepted) << bytesPerSector << " x " << sectorsPerCluster;
    }
}

TEST(Fat32Table, ChainTestAndBoundsOfNextCluster) {
    // The value is judged with all its 32 bits: 0x10000005 would be cluster 5 if its top four bits
    // were masked off, but it is not walked. 0 and 1 name no cluster, and values from 0x0FFFFFF7
    // up end the walk too.
    struct Case {
        std::uint32_t value;
        bool walked;
    } cases[] = {{0, false},          {1, false},          {2, true},           {0x0FFFFFEF, true},
                 {0x0FFFFFF7, false}, {0x0FFFFFF8, false}, {0x0FFFFFFF, false}, {0x10000005, false}};
    for (const Case& c : cases) EXPECT_EQ(IsChainCluster(c.value), c.walked) << std::hex << c.value;

    // The position in the list is the cluster number: entries 0 and 1 are the reserved ones,
    // cluster 2 links to 3, and cluster 3 holds a value that the chain test refuses.
    Fat32Table table({0x0FFFFFF8, 0x0FFFFFFF, 3, 0x10000005});
    EXPECT_EQ(table.NextCluster(2), 3u);
    EXPECT_EQ(table.NextCluster(3), 0x10000005u) << "the full 32-bit value, not masked";
    EXPECT_EQ(table.NextCluster(4), 0u) << "beyond the table: the chain ends";
    // The largest number guards the bounds check itself: a check that added 1 to the cluster in 32
    // bits would wrap to 0 and let it through.
    EXPECT_EQ(table.NextCluster(0xFFFFFFFF), 0u);
}

TEST(Fat32Table, LoadsTheFirstCopyForTheVolumesClustersWithOneRead) {
    CraftedFat32 crafted({.clusters = 64});
    crafted.SetFat(10, 11);
    // The second copy differs; it is never read.
    StoreLe(crafted.bytes, crafted.FatPosition() + crafted.DataStart() / 2, 0x12345678, 4);
    MemoryVolume volume(crafted.bytes);
    auto geometry = MakeFat32Geometry(DecodeFat32BootSector(crafted.BootSector()), volume.Size());
    ASSERT_TRUE(geometry.ok());
    auto table = LoadFat32Table(volume, *geometry);
    ASSERT_TRUE(table.ok());
    // The geometry was decoded from bytes already in memory, so this one read is the table's own.
    EXPECT_EQ(volume.readCount(), 1u);
    EXPECT_EQ(table->entryCount(), 66u);
    EXPECT_EQ(table->NextCluster(10), 11u);
    EXPECT_EQ(table->NextCluster(0), 0x0FFFFFF8u);
}

// Builds a 32-byte entry with only the name and the attributes set. name11 must hold at least 11
// characters, padded with spaces, since the loop does not check its length; it is a std::string so
// that a zero byte can be part of the name.
Fat32DirEntry EntryOf(const std::string& name11, std::uint8_t attributes = 0x20) {
    std::vector<std::uint8_t> bytes(32, 0);
    for (std::size_t i = 0; i < 11; ++i) bytes[i] = static_cast<std::uint8_t>(name11[i]);
    bytes[11] = attributes;
    return DecodeFat32DirEntry(bytes);
}

TEST(Fat32DisplayName, ShortNamesAsListed) {
    // A literal is split after \xE5 or \x05 where the next letter could be read as another hex
    // digit, as the E of EPORT would. The name with a zero byte gives its length of 11, or the
    // string would end at "AB".
    struct Case {
        std::string name11;
        std::uint8_t attributes;
        std::u16string shown;
    } cases[] = {
        {"\xE5"
         "EPORT  DOC",
         0x20, u"?EPORT.DOC"},
        {"REPORT  DOC", 0x20, u"REPORT.DOC"},
        {"NAME    H  ", 0x20, u"NAME.H  "},  // the extension keeps its padding
        {"README     ", 0x20, u"README"},    // no extension: no "."
        {"\x05"
         "BC     TXT",
         0x20, u"\u00E5BC.TXT"},  // 0x05 stands for 0xE5, widened as code 0xE5
        {"DOCS       ", 0x10, u"DOCS\\"},
        {"\xE5"
         "ILE~1  TXT",
         0x20, u"?ILE~1.TXT"},
        {std::string("AB\0CD   TXT", 11), 0x20, u"AB"},  // a zero byte ends the name
        {"\xE5       TXT", 0x20, u"?.TXT"},
        {"CAF\xC9    TXT", 0x20, u"CAF\u00C9.TXT"},  // bytes widened, no code page
    };
    for (const Case& c : cases) {
        auto name = Fat32DisplayName(EntryOf(c.name11, c.attributes));
        ASSERT_TRUE(name.has_value()) << c.name11;
        EXPECT_EQ(*name, c.shown) << c.name11;
    }
    // The same attribute on a live entry gives "DOCS\", and the same first byte on a file gives a
    // name with "?"; only the two together give no name.
    EXPECT_FALSE(Fat32DisplayName(EntryOf("\xE5"
                                          "LD        ",
                                          0x10))
                     .has_value())
        << "a deleted directory";
}

TEST(TrimTrailingSpaces, CutsOnlyTheEnd) {
    // The inputs of nothing but spaces and of nothing at all check that trimming stops at an empty
    // string.
    for (auto [in, out] : {std::pair<std::string, std::string>{"NAME    ", "NAME"},
                           {"A B  ", "A B"},
                           {"        ", ""},
                           {"", ""},
                           {" X", " X"}}) {
        // The trim works in place, so it gets a copy and the message can still show the input.
        std::string text = in;
        TrimTrailingSpaces(text);
        EXPECT_EQ(text, out) << '"' << in << '"';
    }
}

TEST(DosDateTime, FieldsAsStoredWithoutRangeChecks) {
    Fat32DirEntry entry;
    // The date packs the years since 1980 from bit 9, the month from bit 5 and the day below: 30,
    // 11, 29 is 2010.11.29. The time packs hours from bit 11, minutes from bit 5 and seconds in
    // steps of two, so 19 is shown as 38.
    entry.lastWriteDate = (30 << 9) | (11 << 5) | 29;
    entry.lastWriteTime = (16 << 11) | (20 << 5) | 19;
    EXPECT_EQ(FormatTimeText(DecodeDosDateTime(entry.LastWrite())), u"2010.11.29 16:20:38");
    // The stored time is counted as UTC, with no zone applied: 14942 days and 58838 seconds.
    EXPECT_EQ(DosUnixTime(entry.LastWrite()), 1291047638);
    // Every field but the day at its largest, and the day 0. The text shows them as they are, up
    // to second 62, while the conversion to seconds gives no value.
    entry.lastWriteDate = (127 << 9) | (15 << 5) | 0;
    entry.lastWriteTime = (31 << 11) | (63 << 5) | 31;
    EXPECT_EQ(FormatTimeText(DecodeDosDateTime(entry.LastWrite())), u"2107.15.00 31:63:62");
    EXPECT_FALSE(DosUnixTime(entry.LastWrite()).has_value());
}

// Every date a FAT entry can hold, including days past the month's end (30 February), gives
// the seconds timegm gives for the same broken-down time.
TEST(DosUnixTime, AgreesWithTimegmOnEveryStorableDate) {
    Fat32DirEntry entry;
    entry.lastWriteTime = (23 << 11) | (59 << 5) | 29;
    for (unsigned year = 0; year < 128; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned day = 1; day <= 31; ++day) {
                // The largest value, year 127 with month 12 and day 31, is 65439 and fits the 16
                // bits.
                entry.lastWriteDate = static_cast<std::uint16_t>(year << 9 | month << 5 | day);
                // Made anew for each date because timegm normalises the structure it is given,
                // turning 30 February 2010 into 2 March.
                std::tm broken{};
                // tm_year counts from 1900, so the FAT year 0, 1980, is 80; tm_mon counts from 0.
                broken.tm_year = static_cast<int>(80 + year);
                broken.tm_mon = static_cast<int>(month - 1);
                broken.tm_mday = static_cast<int>(day);
                broken.tm_hour = 23;
                broken.tm_min = 59;
                broken.tm_sec = 58;
                // timegm reads the fields as UTC, so the result does not depend on the machine's
                // time zone. The last dates of 2107 pass 4294967295 seconds, so the result must be
                // wider than 32 bits. ASSERT stops at the first date that differs instead of
                // reporting up to 47616 of them.
                ASSERT_EQ(DosUnixTime(entry.LastWrite()), static_cast<std::int64_t>(timegm(&broken)))
                    << 1980 + year << "-" << month << "-" << day;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova
