// The whole-disk message: a partitioned disk's partitions with their file systems, and never
// for a volume that a reader takes, whatever its first sector might also be read as.
#include <gtest/gtest.h>

#include "base/text.h"
#include "recovery/partition_hint.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

TEST(PartitionHint, AWholeDiskListsItsPartitions) {
    const std::string disk = testing::FixtureImage("disk-mbr").string();
    auto partitions = WholeDiskPartitions(disk);
    ASSERT_TRUE(partitions);
    EXPECT_EQ(FirstReadablePartition(*partitions), disk + "#1");
    EXPECT_EQ(ToUtf8(WholeDiskMessage(disk, *partitions)),
              disk + " holds a partition table; select one of its partitions to scan:\n" + disk + "#1 (NTFS)\n" + disk +
                  "#2 (FAT32)");
}

TEST(PartitionHint, VolumesAndPartitionsAreNotWholeDisks) {
    const std::string disk = testing::FixtureImage("disk-mbr").string();
    for (const std::string& path : {testing::FixtureImage("fat32-tree").string(),
                                    testing::FixtureImage("ntfs-4k").string(), disk + "#1", disk + "#2"})
        EXPECT_FALSE(WholeDiskPartitions(path)) << path;
    EXPECT_FALSE(WholeDiskPartitions(testing::TempDir("partition-hint").string() + "/missing.img"));
}

TEST(PartitionHint, NoReadablePartition) {
    std::vector<PartitionVolume> partitions{{"d.img#1", 1, 0, 0, "other"}, {"d.img#2", 2, 0, 0, "other"}};
    EXPECT_FALSE(FirstReadablePartition(partitions));
    partitions.push_back({"d.img#3", 3, 0, 0, "exFAT"});
    EXPECT_EQ(FirstReadablePartition(partitions), "d.img#3");
}

}  // namespace
}  // namespace kestrova
