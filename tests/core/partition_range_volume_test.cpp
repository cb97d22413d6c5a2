// RangeVolume: a partition's bytes and nothing else.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "volume/memory_volume.h"
#include "volume/range_volume.h"

namespace kestrova {
namespace {

// Checks a range view over an in-memory disk: its size, reads and seeks are judged against the
// disk's own bytes, shifted by the range's start. The byte pattern gains one with each 256-byte
// block, so a read that lands exactly 256 bytes off gives different data. Parts of the disk set to
// fail turn a stray read into an error.
std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

TEST(PartitionRangeVolumeTest, ReadsAreRelativeToTheRangeAndStopAtItsEnd) {
    MemoryVolume disk(Counting(4096));
    // Any read of the bytes around the range fails: the range must never touch them.
    disk.FailReadsAt(0, 1000);
    disk.FailReadsAt(3000, 1096);
    RangeVolume range(disk, 1000, 2000);
    EXPECT_EQ(range.Size(), 2000u);

    std::vector<std::uint8_t> all(4096);
    auto read = range.ReadAt(0, all);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value(), 2000u);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 2000, disk.bytes().begin() + 1000));

    std::vector<std::uint8_t> tail(100);
    read = range.ReadAt(1950, tail);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), 50u);
    EXPECT_EQ(tail[0], disk.bytes()[2950]);
    // Reading at or past the end succeeds with 0 bytes, while seeking past the end is an error.
    for (std::uint64_t offset : {2000u, 2001u, 1u << 30}) {
        read = range.ReadAt(offset, tail);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), 0u) << offset;
    }
}

TEST(PartitionRangeVolumeTest, SeekAndReadFollowTheRange) {
    MemoryVolume disk(Counting(4096));
    RangeVolume range(disk, 512, 1024);
    ASSERT_TRUE(range.Seek(1000).ok());
    std::vector<std::uint8_t> buffer(100);
    auto read = range.Read(buffer);
    ASSERT_TRUE(read.ok());
    // Position 1000 of 1024 leaves 24 bytes, the first at disk offset 512 + 1000 = 1512.
    EXPECT_EQ(read.value(), 24u);
    EXPECT_EQ(buffer[0], disk.bytes()[1512]);
    EXPECT_TRUE(range.Seek(1024).ok());
    auto beyond = range.Seek(1025);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().code, EINVAL);
    EXPECT_FALSE(range.Seek(-1).ok());
}

TEST(PartitionRangeVolumeTest, ARangePastTheDiskIsCut) {
    MemoryVolume disk(Counting(4096));
    EXPECT_EQ(RangeVolume(disk, 4000, 1000).Size(), 96u);
    EXPECT_EQ(RangeVolume(disk, 4096, 1000).Size(), 0u);
    // Start plus length overflows 64 bits here and on the next line, yet the sizes must be 0 and
    // 4096 - 1 = 4095.
    EXPECT_EQ(RangeVolume(disk, UINT64_MAX, UINT64_MAX).Size(), 0u);
    EXPECT_EQ(RangeVolume(disk, 1, UINT64_MAX).Size(), 4095u);
}

TEST(PartitionRangeVolumeTest, ReadErrorsInsideTheRangeKeepTheirErrno) {
    MemoryVolume disk(Counting(4096));
    disk.FailReadsAt(2048, 512, EIO);
    // The range owns this copy of the disk, failing bytes included; disk offset 2048 is range
    // offset 1024.
    RangeVolume range(std::make_unique<MemoryVolume>(disk), 1024, 2048);
    std::vector<std::uint8_t> buffer(512);
    auto read = range.ReadAt(1024, buffer);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, EIO);
}

}  // namespace
}  // namespace kestrova
