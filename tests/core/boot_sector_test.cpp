// The one boot-sector classifier over a volume's head, the registry of readers, and how a scan
// chooses its reader: real volumes made by the formatters, and hand-made sectors for what no
// formatter writes (damage, two file systems' fields in one sector).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "fat32_test_volume.h"
#include "recovery/file_system_dispatch.h"
#include "support/fixtures.h"
#include "volume/boot_sector.h"
#include "volume/fat_parameter_block.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first kVolumeHeadSize bytes of a fixture image, as a scan reads them.
Bytes HeadOf(const std::string& fixture) {
    Bytes bytes = testing::FixtureBytes(fixture);
    bytes.resize(std::min(bytes.size(), kVolumeHeadSize));
    return bytes;
}

Bytes WithName(Bytes head, const char* name) {
    std::copy_n(name, 8, head.begin() + fat_bpb::kOemName);
    return head;
}

Bytes With(Bytes head, std::size_t offset, std::uint64_t value, std::size_t width) {
    StoreLe(head, offset, value, width);
    return head;
}

// A FAT16 parameter block of 512-byte sectors, one sector per cluster, 1 reserved sector, two
// FATs of 32 sectors and 512 root entries: the data region starts at sector 97.
Bytes HandMadeFat16(std::uint32_t totalSectors) {
    Bytes head(kVolumeHeadSize, 0);
    StoreLe(head, fat_bpb::kBytesPerSector, 512, 2);
    head[fat_bpb::kSectorsPerCluster] = 1;
    StoreLe(head, fat_bpb::kReservedSectors, 1, 2);
    head[fat_bpb::kNumberOfFats] = 2;
    StoreLe(head, fat_bpb::kRootEntryCount, 512, 2);
    StoreLe(head, fat_bpb::kSectorsPerFat16, 32, 2);
    StoreLe(head, fat_bpb::kTotalSectors32, totalSectors, 4);
    return head;
}

struct ClassifierCase {
    std::string name;
    std::function<Bytes()> head;
    FileSystemKind kind;
    std::vector<FileSystemKind> accepted;
};

void PrintTo(const ClassifierCase& c, std::ostream* out) { *out << c.name; }

class BootSectorClassifier : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(BootSectorClassifier, ReadsTheHead) {
    const ClassifierCase& c = GetParam();
    const BootSectorClass classified = ClassifyBootSector(c.head());
    EXPECT_EQ(classified.kind, c.kind);
    EXPECT_EQ(std::vector<FileSystemKind>(classified.Accepted().begin(), classified.Accepted().end()), c.accepted);
    EXPECT_EQ(classified.copy, BootSectorCopy::Primary);
    EXPECT_EQ(classified.copyOffset, 0u);
}

using K = FileSystemKind;

INSTANTIATE_TEST_SUITE_P(
    Heads, BootSectorClassifier,
    ::testing::Values(
        // Volumes as mkntfs, mkfs.fat and mkfs.exfat wrote them. mkntfs writes 0x00800080 at
        // offset 36, where FAT32 keeps its FAT size: NTFS's zero FAT count keeps it NTFS only.
        ClassifierCase{"Ntfs", [] { return HeadOf("ntfs-512c"); }, K::Ntfs, {K::Ntfs}},
        ClassifierCase{"NtfsOf4kSectors", [] { return HeadOf("ntfs-4ksec"); }, K::Ntfs, {K::Ntfs}},
        ClassifierCase{"Fat32", [] { return HeadOf("fat32-tree"); }, K::Fat32, {K::Fat32}},
        // Few enough clusters for FAT16 by count; FAT32 by its parameter block.
        ClassifierCase{"SmallFat32", [] { return HeadOf("fat32-64k-cluster"); }, K::Fat32, {K::Fat32}},
        ClassifierCase{"Fat32Of4kSectors", [] { return HeadOf("fat32-4k-sector"); }, K::Fat32, {K::Fat32}},
        ClassifierCase{"Fat16", [] { return HeadOf("fat16-card"); }, K::Fat16, {K::Fat16}},
        ClassifierCase{"Fat12", [] { return HeadOf("fat12-floppy"); }, K::Fat12, {K::Fat12}},
        ClassifierCase{"ExFat", [] { return HeadOf("exfat-card"); }, K::ExFat, {K::ExFat}},
        // A whole disk begins with a partition table, not a file system.
        ClassifierCase{"MbrDisk", [] { return HeadOf("disk-mbr"); }, K::None, {}},
        ClassifierCase{"GptDisk", [] { return HeadOf("disk-gpt"); }, K::None, {}},
        ClassifierCase{"Zeros", [] { return Bytes(kVolumeHeadSize, 0); }, K::None, {}},
        // The OEM name is the formatter's: a camera's blanks are still FAT.
        ClassifierCase{
            "Fat16WithBlankOemName", [] { return WithName(HeadOf("fat16-card"), "        "); }, K::Fat16, {K::Fat16}},
        // The cluster-count boundary: 4084 clusters are FAT12, 4085 FAT16.
        ClassifierCase{"Fat12Of4084Clusters", [] { return HandMadeFat16(97 + 4084); }, K::Fat12, {K::Fat12}},
        ClassifierCase{"Fat16Of4085Clusters", [] { return HandMadeFat16(97 + 4085); }, K::Fat16, {K::Fat16}},
        // Regions that end past the total sectors: still a FAT12/16 parameter block (no clusters
        // is fewer than 4085), which the FAT12 reader then refuses in its own words.
        ClassifierCase{"RegionsPastVolume", [] { return HandMadeFat16(50); }, K::Fat12, {K::Fat12}},
        // A FAT32 sector with a zeroed FAT count or reserved-sector count is damaged FAT32, for
        // the FAT32 reader to refuse naming the field; with both zeroed it is no FAT.
        ClassifierCase{"Fat32WithoutFatCount",
                       [] { return With(HeadOf("fat32-tree"), fat_bpb::kNumberOfFats, 0, 1); },
                       K::Fat32,
                       {K::Fat32}},
        ClassifierCase{"Fat32WithoutFatCountOrReservedSectors",
                       [] {
                           return With(With(HeadOf("fat32-tree"), fat_bpb::kNumberOfFats, 0, 1),
                                       fat_bpb::kReservedSectors, 0, 2);
                       },
                       K::None,
                       {}},
        ClassifierCase{"FatOf1000ByteSectors",
                       [] { return With(HeadOf("fat16-card"), fat_bpb::kBytesPerSector, 1000, 2); },
                       K::None,
                       {}},
        ClassifierCase{"FatOf3SectorClusters",
                       [] { return With(HeadOf("fat16-card"), fat_bpb::kSectorsPerCluster, 3, 1); },
                       K::None,
                       {}},
        // Two file systems' rules in one sector: neither is taken.
        ClassifierCase{
            "NtfsAndFat32", [] { return WithName(HeadOf("fat32-tree"), "NTFS    "); }, K::None, {K::Ntfs, K::Fat32}},
        ClassifierCase{
            "Fat16AndExFat", [] { return WithName(HeadOf("fat16-card"), "EXFAT   "); }, K::None, {K::Fat16, K::ExFat}},
        // A volume smaller than a head gives what it has; the rules need the parameter block.
        ClassifierCase{"Fat16ParameterBlockOnly",
                       [] {
                           Bytes head = HeadOf("fat16-card");
                           head.resize(fat_bpb::kSharedBlockEnd);
                           return head;
                       },
                       K::Fat16,
                       {K::Fat16}},
        ClassifierCase{"CutInsideTheParameterBlock",
                       [] {
                           Bytes head = HeadOf("fat16-card");
                           head.resize(fat_bpb::kSectorsPerFat16);
                           return head;
                       },
                       K::None,
                       {}},
        // Only the 512-byte boot sector decides: a name in the head's second sector is no NTFS.
        ClassifierCase{"NameAfterTheBootSector",
                       [] {
                           Bytes head(kVolumeHeadSize, 0);
                           std::copy_n("NTFS    ", 8, head.begin() + kBootSectorSize + fat_bpb::kOemName);
                           return head;
                       },
                       K::None,
                       {}}),
    [](const auto& heads) { return heads.param.name; });

// The name shown for a partition's file system, "other" when no reader takes it.
TEST(ClassifiedKindName, OtherForNone) {
    EXPECT_STREQ(ClassifiedKindName(K::None), "other");
    EXPECT_STREQ(ClassifiedKindName(K::ExFat), "exFAT");
}

TEST(VolumeHead, ReadsFourKibibytesOrTheWholeSmallerVolume) {
    struct Case {
        std::size_t volumeSize;
        std::size_t headSize;
    } cases[] = {{1u << 20, kVolumeHeadSize}, {kVolumeHeadSize, kVolumeHeadSize}, {1000, 1000}, {300, 300}, {0, 0}};
    for (const Case& c : cases) {
        Bytes bytes(c.volumeSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        MemoryVolume volume(bytes);
        auto head = ReadVolumeHead(volume);
        ASSERT_TRUE(head.ok()) << c.volumeSize;
        EXPECT_EQ(*head, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.headSize))) << c.volumeSize;
    }
}

TEST(VolumeHead, AnUnreadableSectorAfterTheBootSectorLeavesTheBootSector) {
    Bytes bytes = testing::FixtureBytes("fat16-card");
    MemoryVolume volume(bytes);
    volume.FailReadsAt(2048, 512);
    auto head = ReadVolumeHead(volume);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(*head, Bytes(bytes.begin(), bytes.begin() + kBootSectorSize));

    MemoryVolume unreadable(bytes);
    unreadable.FailReadsAt(0, 512, EIO);
    auto failed = ReadVolumeHead(unreadable);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, EIO);
}

// The registry gives each file system its own reader, and a scan takes the reader of the kind
// the classifier reads, which the reader's Probe confirms.
TEST(ReaderRegistry, EachFileSystemHasItsReader) {
    for (FileSystemKind kind : {FileSystemKind::Ntfs, FileSystemKind::Fat32, FileSystemKind::Fat16,
                                FileSystemKind::Fat12, FileSystemKind::ExFat}) {
        const FileSystemReader* reader = ReaderForKind(kind);
        ASSERT_NE(reader, nullptr) << int(kind);
        EXPECT_EQ(reader->Kind(), kind);
        EXPECT_EQ(ReaderForKind(kind), reader) << "one reader per file system";
    }
    struct Case {
        const char* fixture;
        FileSystemKind kind;
    } cases[] = {{"ntfs-4k", FileSystemKind::Ntfs},
                 {"fat32-tree", FileSystemKind::Fat32},
                 {"fat16-card", FileSystemKind::Fat16},
                 {"fat12-floppy", FileSystemKind::Fat12},
                 {"exfat-card", FileSystemKind::ExFat}};
    for (const Case& c : cases) {
        const Bytes head = HeadOf(c.fixture);
        EXPECT_EQ(ReaderForHead(head).reader, ReaderForKind(c.kind)) << c.fixture;
        // Only that reader's Probe takes the head.
        for (const Case& other : cases)
            EXPECT_EQ(ReaderForKind(other.kind)->Probe(head), other.kind == c.kind)
                << c.fixture << " " << other.fixture;
    }
    EXPECT_EQ(ReaderForHead(HeadOf("disk-mbr")).reader, nullptr);
    EXPECT_EQ(ReaderForHead(WithName(HeadOf("fat32-tree"), "NTFS    ")).reader, nullptr);
}

// FAT32's backup boot sector (sector 6) named as the primary is.
Bytes WithBackupNamed(Bytes volume, const char* name) {
    std::copy_n(name, 8, volume.begin() + 6 * 512 + fat_bpb::kOemName);
    return volume;
}

// A head that two file systems' rules accept is refused, naming both, when no backup copy reads
// better, before anything past the boot sectors is read; a head of none keeps the words of the
// unsupported file system.
TEST(ScanDispatch, AHeadTwoFileSystemsAcceptIsRefusedNamingBoth) {
    struct Case {
        const char* what;
        Bytes volume;
        const char* box;
    } cases[] = {
        {"NTFS name on FAT32", WithBackupNamed(WithName(testing::FixtureBytes("fat32-tree"), "NTFS    "), "NTFS    "),
         "error: The boot sector reads as both NTFS and FAT32"},
        {"exFAT name on FAT16", WithName(testing::FixtureBytes("fat16-card"), "EXFAT   "),
         "error: The boot sector reads as both FAT16 and exFAT"},
        {"zeros", Bytes(1u << 20, 0), "error: NTFS, FAT, exFAT and ext file systems are supported only"},
    };
    for (Case& c : cases) {
        const std::size_t bootReads = testing::HeadAndBackupReads(c.volume);
        testing::Fat32Harness harness(std::move(c.volume));
        EXPECT_EQ(harness.Scan(), CommandOutcome::Failed) << c.what;
        EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{c.box}) << c.what;
        EXPECT_EQ(harness.memory.readCount(), bootReads)
            << c.what << ": only the head and the backups' places are read";
        EXPECT_TRUE(harness.host.rows.empty()) << c.what;
    }
}

// Every reader takes the 4 KiB head as its boot sector: a volume whose second to eighth sectors
// can't be read is still scanned through its boot sector alone.
TEST(ScanDispatch, AVolumeWhoseHeadIsOnlyItsBootSectorIsScanned) {
    Bytes bytes = testing::FixtureBytes("fat32-tree");  // its first FAT lies at sector 32
    testing::Fat32Harness whole(bytes);
    ASSERT_EQ(whole.Scan(), CommandOutcome::Done);
    testing::Fat32Harness cut(bytes);
    cut.memory.FailReadsAt(kBootSectorSize, kVolumeHeadSize - kBootSectorSize);
    EXPECT_EQ(cut.Scan(), CommandOutcome::Done);
    EXPECT_EQ(cut.Names(), whole.Names());
}

}  // namespace
}  // namespace kestrova
