// Volume names "disk.img#N" and "disk.img@START" (read by volume_name_test): opening a partition
// or the bytes from START on as a volume of their own, and what the session shows when the name
// names no volume of its file.
#include <gtest/gtest.h>

#include <fstream>

#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/partition_volume.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::TempDir;

// Each partition reports its own length as its size and has its own boot sector at offset 0, for
// primary partition 1 and for the logical 5 and 6 alike.
TEST(PartitionVolumeTest, APartitionOpensAsItsOwnVolume) {
    std::string disk = FixtureImage("disk-ext").string();
    struct Case {
        unsigned number;
        std::uint64_t size;
        bool ntfs;
    };
    for (const Case& test : {Case{1, 40960 * 512, true}, Case{5, 73728 * 512, false}, Case{6, 40960 * 512, true}}) {
        auto volume = OpenVolumePath(disk + "#" + std::to_string(test.number));
        ASSERT_TRUE(volume.ok()) << volume.error().context;
        EXPECT_EQ((*volume)->Size(), test.size);
        BootSectorBytes bootSector{};
        // A read at the volume's start, which has to be shifted to the partition's start in the
        // file; unshifted, it would return the disk's MBR for each number.
        ASSERT_TRUE((*volume)->Read(bootSector).ok());
        EXPECT_EQ(ClassifyBootSector(bootSector).kind, test.ntfs ? FileSystemKind::Ntfs : FileSystemKind::Fat32)
            << test.number;
    }
    auto whole = OpenVolumePath(disk);
    ASSERT_TRUE(whole.ok());
    // The plain name opens the entire file, 96 MiB or 196608 sectors, with its partition table at
    // offset 0.
    EXPECT_EQ((*whole)->Size(), 96u << 20);
}

// A number the table can't serve gives ENOENT, the code for a missing file, so the context text
// has to tell the cases apart. Opening and locating must agree on the code.
TEST(PartitionVolumeTest, NumbersThatNameNoVolumeAreEnoent) {
    std::string disk = FixtureImage("disk-ext").string();
    std::string plain = (TempDir("plain") / "plain.img").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a case opens it. 4096 zero bytes carry no signature, hence no table.
    std::ofstream(plain) << std::string(4096, '\0');
    struct Case {
        std::string path;
        std::string context;
    };
    // The list in the message leaves out 2, since an extended partition can't be opened as a
    // volume; asking for 2 by number gets a text of its own. Runs of numbers are joined, so 5, 6
    // and 7 appear as 5-7.
    const std::vector<Case> cases = {
        {disk + "#3", "has partitions 1 and 5-7"},
        {disk + "#0", "has partitions 1 and 5-7"},
        {disk + "#2", "#2 is an extended partition: it holds partitions 5-7, not a file system"},
        {plain + "#1", "holds no partition table"},
    };
    for (const Case& test : cases) {
        auto volume = OpenVolumePath(test.path);
        ASSERT_FALSE(volume.ok()) << test.path;
        EXPECT_EQ(volume.error().code, ENOENT) << test.path;
        EXPECT_NE(volume.error().context.find(test.context), std::string::npos) << volume.error().context;
        auto location = LocateVolumePath(test.path);
        ASSERT_FALSE(location.ok());
        EXPECT_EQ(location.error().code, ENOENT);
    }
    auto missing = OpenVolumePath("/nonexistent/disk.img#1");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(PartitionVolumeTest, LocatesAPartitionForCommandsThatOpenTheFileThemselves) {
    std::string disk = FixtureImage("disk-gpt").string();
    auto location = LocateVolumePath(disk + "#2");
    ASSERT_TRUE(location.ok());
    EXPECT_EQ(location->file, disk);
    EXPECT_EQ(location->start, 43008u * 512);
    EXPECT_EQ(location->size, std::optional<std::uint64_t>(73728u * 512));
    auto whole = LocateVolumePath(disk);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->start, 0u);
    // Without a suffix the size stays unset and isn't filled with the file's length, so a caller
    // must not read it unchecked.
    EXPECT_FALSE(whole->size.has_value());
}

TEST(PartitionVolumeTest, ListsThePartitionsThatAreVolumes) {
    std::string disk = FixtureImage("disk-ext").string();
    auto volumes = ListPartitionVolumes(disk);
    ASSERT_TRUE(volumes.ok());
    ASSERT_EQ(volumes->size(), 4u);  // 1, 5, 6, 7: the extended partition 2 is no volume
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"#1", "NTFS"}, {"#5", "FAT32"}, {"#6", "NTFS"}, {"#7", "other"}};
    // Covers order, path and file system together. Partition 7 is listed though its file system is
    // "other": being a volume doesn't depend on a known file system.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*volumes)[i].path, disk + expected[i].first);
        EXPECT_EQ((*volumes)[i].fileSystem, expected[i].second);
    }
    EXPECT_EQ((*volumes)[1].size, 73728u * 512);
    EXPECT_EQ((*volumes)[1].start, 45056u * 512);

    auto none = ListPartitionVolumes((*volumes)[0].path);  // a path with "#N" is not a disk
    EXPECT_FALSE(none.ok());
}

TEST(PartitionVolumeTest, AByteOffsetOpensTheBytesFromThereToTheEnd) {
    std::string disk = FixtureImage("disk-gpt").string();
    const std::uint64_t diskSize = std::filesystem::file_size(disk);
    const std::uint64_t start = 43008u * 512;  // where partition 2 starts
    auto location = LocateVolumePath(disk + "@" + std::to_string(start));
    ASSERT_TRUE(location.ok()) << location.error().context;
    EXPECT_EQ(location->file, disk);
    EXPECT_EQ(location->start, start);
    // An offset has no end of its own, so the size is set here, unlike for a plain name, and runs
    // to the disk's last byte, past the end of partition 2.
    EXPECT_EQ(location->size, std::optional<std::uint64_t>(diskSize - start));

    auto atStart = OpenVolumePath(disk + "@" + std::to_string(start));
    auto partition = OpenVolumePath(disk + "#2");
    ASSERT_TRUE(atStart.ok() && partition.ok());
    EXPECT_EQ((*atStart)->Size(), diskSize - start);
    // Both buffers have partition 2's size, 36 MiB, because the offset volume is longer and only
    // its front can match the partition.
    std::vector<std::uint8_t> fromStart(73728u * 512), fromPartition(fromStart.size());
    ASSERT_TRUE((*atStart)->Read(fromStart).ok());
    ASSERT_TRUE((*partition)->Read(fromPartition).ok());
    // Compares to a bool, so a failure doesn't print elements of the two large buffers.
    EXPECT_TRUE(fromStart == fromPartition);
}

// The words that say what the name lacks, and not the system's "No such file or directory".
TEST(PartitionVolumeTest, ANameItsFileHasNoVolumeForIsShownInWords) {
    std::string disk = FixtureImage("disk-mbr").string();
    std::string extended = FixtureImage("disk-ext").string();
    // Taken from the file itself, so the expected texts follow the fixture's length.
    const std::string size = std::to_string(std::filesystem::file_size(disk));
    struct Case {
        std::string name;
        std::string words;
    };
    // An offset equal to the disk's size already counts as past the end, as no byte is left to
    // read; one byte less would be the last valid start.
    const std::vector<Case> cases = {
        {disk + "#9", disk + " has partitions 1 and 2"},
        {extended + "#9", extended + " has partitions 1 and 5-7"},
        {extended + "#0", extended + " has partitions 1 and 5-7"},
        {extended + "#3", extended + " has partitions 1 and 5-7"},
        {extended + "#2", extended + "#2 is an extended partition: it holds partitions 5-7, not a file system"},
        {disk + "@" + size, "The volume starts past the end of the disk: " + disk + " is " + size +
                                " bytes long, and the volume would start at byte " + size},
        {disk + "@99999999999", "The volume starts past the end of the disk: " + disk + " is " + size +
                                    " bytes long, and the volume would start at byte 99999999999"},
    };
    for (const Case& test : cases) {
        // A new host and session for each case, so the boxes compared below hold that scan's
        // message alone.
        testing::RecordingHost host;
        RecoverySession session(host);
        EXPECT_EQ(session.OnScanDisk(test.name), CommandOutcome::Failed);
        EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"error: " + test.words})) << test.name;
    }
    // A file that can't be opened is the system's to explain, whatever follows its name.
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk("/nonexistent/disk.img@1048576"), CommandOutcome::Failed);
    // The offset can't be checked against a disk that doesn't open, so the system's error code
    // comes first and the general message after it, with no word about the offset.
    EXPECT_EQ(host.Boxes(),
              (std::vector<std::string>{"system: " + std::to_string(ENOENT), "product: Can't open the disk"}));
}

// At session level, a disk name without a suffix is scanned as one volume. Its first sector holds
// a partition table and no file system, so the scan fails with the general message and lists no
// partitions.
TEST(PartitionVolumeTest, AWholeDiskIsStillNotAFileSystem) {
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(FixtureImage("disk-gpt").string()), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(),
              (std::vector<std::string>{"error: NTFS, FAT, exFAT and ext file systems are supported only"}));
}

}  // namespace
}  // namespace kestrova
