// Whole-disk images as the disk list and the commands meet them: a row per partition, a
// scan of the whole disk that points at its partitions, and images named per partition.
#include <gtest/gtest.h>

#include "cli/cli_in_process.h"
#include "disks/disk_list.h"
#include "imaging/create_image.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;

// DiskRowsForPath must give the disk itself first and then its partitions in number order, each
// named by the disk's path with #N added. The same names have to reach the output of the disks
// command, which is checked through the last partition.
TEST(PartitionRowsTest, AWholeDiskImageListsItselfAndEachPartition) {
    std::string disk = FixtureImage("disk-mbr").string();
    auto rows = DiskRowsForPath(disk);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].path, disk);
    EXPECT_EQ((*rows)[1].path, disk + "#1");
    EXPECT_EQ((*rows)[2].path, disk + "#2");
    EXPECT_LT((*rows)[1].sizeBytes, (*rows)[0].sizeBytes);

    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"disks", disk}, &out, &err), 0) << err;
    EXPECT_NE(out.find(disk + "#2"), std::string::npos) << out;
}

// A file system that starts at the image's first sector gives just the row of the image, with no
// #1 beside it.
TEST(PartitionRowsTest, AVolumeImageHasNoPartitionRows) {
    auto rows = DiskRowsForPath(FixtureImage("ntfs-4k").string());
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 1u);
}

TEST(PartitionRowsTest, ScanningTheWholeDiskPointsAtItsPartitions) {
    std::string disk = FixtureImage("disk-gpt").string();
    std::string out, err;
    // The scan fails with status 1, yet its error text has to name each volume in the #N form that
    // can be passed to the next scan.
    EXPECT_EQ(RunCliInProcess({"scan", disk}, &out, &err), 1);
    EXPECT_NE(err.find("NTFS, FAT, exFAT and ext file systems are supported only"), std::string::npos) << err;
    EXPECT_NE(err.find(disk + "#1 (NTFS)"), std::string::npos) << err;
    EXPECT_NE(err.find(disk + "#2 (FAT32)"), std::string::npos) << err;
}

TEST(PartitionRowsTest, ImagesOfTwoPartitionsOfOneDiskGetTheirOwnNames) {
    // Only names are computed here. The partition suffix #1 turns into -p1 ahead of the extension,
    // so images of two partitions saved to one folder do not overwrite each other.
    EXPECT_EQ(ImageFileName("/out", "/images/disk.img#1"), "/out/disk_disk-p1.img");
    EXPECT_EQ(ImageFileName("/out", "/images/disk.img#2"), "/out/disk_disk-p2.img");
    EXPECT_EQ(ImageFileName("/out", "/images/disk.img"), "/out/disk_disk.img");
}

}  // namespace
}  // namespace kestrova
