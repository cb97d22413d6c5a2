// Disks of 4096-byte logical sectors (large USB disks), whose tables count in those sectors:
// images made by sfdisk through a 4096-byte-sector loop device (tools/make-4k-sector-fixtures.sh).
// An image's MBR is read in 4096-byte sectors where its entries lead to the boot sectors their
// types name only so; a device's in the sectors the kernel gives it; a GPT's in those of the
// header whose CRC holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "imaging_loop_device.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/fd_volume.h"
#include "volume/memory_volume.h"
#include "volume/partition_table.h"

namespace kestrova {
namespace {

using testing::FixtureImage;

constexpr std::uint64_t kSector = 4096;

std::vector<std::uint8_t> ImageBytes(const std::string& name) {
    std::ifstream in(FixtureImage(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Expected {
    unsigned number;
    std::uint64_t start;  // in 4096-byte sectors
    std::uint64_t sectors;
    bool extended;
};

void ExpectPartitions(const PartitionTable& table, const std::vector<Expected>& expected) {
    EXPECT_EQ(table.sectorSize, kSector);
    ASSERT_EQ(table.partitions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table.partitions[i].number, expected[i].number);
        EXPECT_EQ(table.partitions[i].start, expected[i].start * kSector) << "partition " << expected[i].number;
        EXPECT_EQ(table.partitions[i].size, expected[i].sectors * kSector) << "partition " << expected[i].number;
        EXPECT_EQ(table.partitions[i].extended, expected[i].extended);
    }
}

const std::vector<Expected> kMbrPartitions = {
    {1, 256, 2304, false}, {2, 2560, 7680, true}, {5, 2816, 4096, false}, {6, 7168, 2048, false}};

TEST(FourKSectorDisk, AnImagesMbrIsReadIn4096ByteSectorsAndSaysSo) {
    auto disk = FdVolume::Open(FixtureImage("disk-4k-mbr").string());
    ASSERT_TRUE(disk.ok());
    auto table = ReadPartitionTable(**disk);
    ASSERT_TRUE(table.ok()) << table.error().context;
    EXPECT_EQ(table->scheme, PartitionScheme::Mbr);
    ExpectPartitions(*table, kMbrPartitions);
    EXPECT_EQ(table->notes, std::vector<std::string>{"the table counts in 4096-byte sectors: its entries lead to the "
                                                     "boot sectors their types name only when read so"});
}

// Types that name no file system Kestrova knows (Linux, an encrypted volume) fit either reading:
// the table stays in 512-byte sectors.
TEST(FourKSectorDisk, EntriesWhoseTypesNameNoKnownFileSystemKeep512) {
    std::vector<std::uint8_t> bytes = ImageBytes("disk-4k-mbr");
    bytes.at(446 + 4) = 0x83;       // partition 1, NTFS, typed Linux
    bytes.at(446 + 16 + 4) = 0xE8;  // the extended partition typed as a LUKS volume
    MemoryVolume disk(bytes);
    auto table = ReadPartitionTable(disk);
    ASSERT_TRUE(table.ok()) << table.error().context;
    EXPECT_EQ(table->sectorSize, 512u);
    ASSERT_EQ(table->partitions.size(), 2u);
    EXPECT_EQ(table->partitions[0].start, 256u * 512);
}

TEST(FourKSectorDisk, AGptIsReadInTheSectorsOfItsHeader) {
    auto disk = FdVolume::Open(FixtureImage("disk-4k-gpt").string());
    ASSERT_TRUE(disk.ok());
    auto table = ReadPartitionTable(**disk);
    ASSERT_TRUE(table.ok()) << table.error().context;
    EXPECT_EQ(table->scheme, PartitionScheme::Gpt);
    ExpectPartitions(*table, {{1, 256, 4096, false}, {2, 4352, 2304, false}});
    EXPECT_TRUE(table->notes.empty()) << table->notes.front();
}

// A stale "EFI PART" at byte 512 (the disk was partitioned in 512-byte sectors before) whose CRC
// does not hold: the 4096-byte header, whose CRC holds, is the table.
TEST(FourKSectorDisk, AGptHeaderWhoseCrcHoldsWinsOverAStaleOne) {
    std::vector<std::uint8_t> bytes = ImageBytes("disk-4k-gpt");
    std::copy(bytes.begin() + 4096, bytes.begin() + 4096 + 512, bytes.begin() + 512);
    bytes.at(512 + 40) ^= 1;  // first usable LBA: the CRC no longer holds
    MemoryVolume disk(bytes);
    auto table = ReadPartitionTable(disk);
    ASSERT_TRUE(table.ok()) << table.error().context;
    ExpectPartitions(*table, {{1, 256, 4096, false}, {2, 4352, 2304, false}});
}

// A logical partition's file system scans through "disk.img#N": the deleted file's clusters are
// found at the partition's true start.
TEST(FourKSectorDisk, ALogicalPartitionScansAndItsDeletedFileRestores) {
    testing::RecordingHost host;
    RecoverySession session(host);
    const std::string volume = FixtureImage("disk-4k-mbr").string() + "#5";
    ASSERT_EQ(session.OnScanDisk(volume), CommandOutcome::Done) << host.Boxes().front();
    ASSERT_EQ(session.foundFiles().size(), 1u);
    EXPECT_EQ(session.foundFiles()[0].size, 20000u);
    const std::filesystem::path out = testing::TempDir("4k-sector-restore") / "big.txt";
    host.saveReply = out.string();
    ASSERT_EQ(session.OnRestoreFile(0, volume), CommandOutcome::Done);
    std::ifstream restored(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), std::string(20000, 'k'));

    testing::RecordingHost ntfsHost;
    RecoverySession ntfs(ntfsHost);
    EXPECT_EQ(ntfs.OnScanDisk(FixtureImage("disk-4k-mbr").string() + "#1"), CommandOutcome::Done)
        << ntfsHost.Boxes().front();
}

// A device says its sector size itself: the same bytes through a 4096-byte-sector loop device
// are read in its sectors without a guess, and through a 512-byte one in 512-byte sectors.
TEST(FourKSectorDisk, ADeviceCountsInTheSectorsTheKernelGivesIt) {
    const std::filesystem::path image = testing::TempDir("4k-sector-device") / "disk.img";
    std::filesystem::copy_file(FixtureImage("disk-4k-mbr"), image);
    for (const unsigned sectorSize : {4096u, 512u}) {
        std::string whyNot;
        std::optional<testing::LoopDevice> loop = testing::LoopDevice::Attach(image, whyNot, sectorSize);
        if (!loop) GTEST_SKIP() << whyNot;
        auto disk = FdVolume::Open(loop->path());
        ASSERT_TRUE(disk.ok()) << disk.error().context;
        EXPECT_EQ((*disk)->DeviceSectorSize(), std::optional<std::uint32_t>(sectorSize));
        auto table = ReadPartitionTable(**disk);
        ASSERT_TRUE(table.ok()) << table.error().context;
        EXPECT_EQ(table->sectorSize, sectorSize);
        if (sectorSize == 4096) {
            ExpectPartitions(*table, kMbrPartitions);
            EXPECT_TRUE(table->notes.empty()) << table->notes.front();
        }
    }
}

}  // namespace
}  // namespace kestrova
