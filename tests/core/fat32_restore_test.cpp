// The FAT32 restore: every listed row writes its own file, byte for byte, from its first
// cluster onward; every failure is shown and ends the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::CraftedFat32;
using testing::Deleted;
using testing::DirEntry;
using testing::Fat32Harness;
using testing::FileEntry;

std::string OutputSha(const Fat32Harness& harness) { return testing::Sha256Hex(harness.output.bytes()); }

class Fat32RestoreImage : public ::testing::TestWithParam<const char*> {};

// Every deleted file of the image is listed once and restores byte-exact.
TEST_P(Fat32RestoreImage, EveryDeletedFileRestoresByteExact) {
    Fat32Harness harness(testing::FixtureImage(GetParam()));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::string> restored, expected;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        EXPECT_EQ(harness.Restore(row), CommandOutcome::Done) << row;
        EXPECT_EQ(harness.output.bytes().size(), harness.session.foundFiles()[row].size) << row;
        restored.push_back(OutputSha(harness));
    }
    for (const testing::ManifestEntry& entry : testing::ReadManifest(GetParam()))
        if (entry.state == "deleted") expected.push_back(entry.sha256);
    std::sort(restored.begin(), restored.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(restored, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, Fat32RestoreImage,
                         ::testing::Values("fat32-tree", "fat32-deltree", "fat32-32k-cluster", "fat32-64k-cluster",
                                           "fat32-4k-sector"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

std::string ManifestSha(const std::string& image, const std::string& path) {
    for (const testing::ManifestEntry& entry : testing::ReadManifest(image))
        if (entry.path == path) return entry.sha256;
    return "not in the manifest: " + path;
}

// AFILE.TXT and BFILE.TXT, deleted, are both listed as ?FILE.TXT: in DOCS and DOCS/SUB (two
// folders) and in PAIR (one folder, one directory cluster). Each row restores its own file.
TEST(Fat32Restore, RowsWithTheSameNameRestoreTheirOwnFiles) {
    Fat32Harness harness(testing::FixtureImage("fat32-tree"));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    struct Case {
        std::size_t row;
        const char* path;
    } cases[] = {{7, "/DOCS/AFILE.TXT"}, {8, "/DOCS/SUB/BFILE.TXT"}, {10, "/PAIR/AFILE.TXT"}, {11, "/PAIR/BFILE.TXT"}};
    for (const Case& c : cases) {
        ASSERT_EQ(harness.session.foundFiles()[c.row].name, u"?FILE.TXT");
        EXPECT_EQ(harness.Restore(c.row), CommandOutcome::Done);
        EXPECT_EQ(harness.host.calls.front(), "save: _FILE.TXT");
        EXPECT_EQ(OutputSha(harness), ManifestSha("fat32-tree", c.path)) << c.path;
    }
    // The two in PAIR share their directory cluster: only the entry's own position tells them apart.
    const FoundFile first = harness.session.foundFiles().Copy(10);
    const FoundFile second = harness.session.foundFiles().Copy(11);
    EXPECT_EQ(first.position, second.position);
    EXPECT_NE(first.entryPosition, second.entryPosition);
}

// A root with one deleted file ?ATA.BIN of size bytes at cluster 10.
CraftedFat32 OneFile(std::uint32_t size, std::uint32_t firstCluster = 10,
                     CraftedFat32::Layout layout = {.clusters = 1400}) {
    CraftedFat32 volume(layout);
    volume.Put(2, 0, FileEntry(Deleted("DATA    BIN"), firstCluster, size));
    return volume;
}

TEST(Fat32Restore, CopiesContiguousSectorsCutToTheSizeInLargeReads) {
    for (std::uint32_t size : {1u, 511u, 512u, 1000u, 4096u, 307201u}) {
        CraftedFat32 volume = OneFile(size);
        std::vector<std::uint8_t> data = volume.FillData(10, size);
        Fat32Harness harness(volume.bytes);
        ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
        std::size_t readsBefore = harness.memory.readCount();
        EXPECT_EQ(harness.Restore(0), CommandOutcome::Done) << size;
        EXPECT_EQ(harness.output.bytes(), data) << size;
        // The boot sector, the entry and the data in one read.
        EXPECT_EQ(harness.memory.readCount() - readsBefore, 3u) << size;
        EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{}) << size;
    }
}

TEST(Fat32Restore, FourKilobyteSectorsAnd64KilobyteClusters) {
    for (auto [bytesPerSector, sectorsPerCluster] : {std::pair{4096, 1}, std::pair{4096, 16}, std::pair{512, 128}}) {
        CraftedFat32 volume = OneFile(150000, 3,
                                      {.bytesPerSector = static_cast<std::uint16_t>(bytesPerSector),
                                       .sectorsPerCluster = static_cast<std::uint8_t>(sectorsPerCluster),
                                       .clusters = 64});
        std::vector<std::uint8_t> data = volume.FillData(3, 150000);
        Fat32Harness harness(volume.bytes);
        ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
        EXPECT_EQ(harness.Restore(0), CommandOutcome::Done);
        EXPECT_EQ(harness.output.bytes(), data) << bytesPerSector << " x " << sectorsPerCluster;
    }
}

TEST(Fat32Restore, EmptyFilesWriteNothingWhateverTheirFirstCluster) {
    // (An empty file's entry names cluster 0 or one on the volume; others are no entries.)
    for (std::uint32_t firstCluster : {0u, 10u}) {
        Fat32Harness harness(OneFile(0, firstCluster).bytes);
        ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
        EXPECT_EQ(harness.Restore(0), CommandOutcome::Done) << firstCluster;
        EXPECT_TRUE(harness.output.bytes().empty());
        EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{}) << firstCluster;
    }
}

// Failures of the entry end the restore before a byte is written; failures of the data keep
// every readable sector, with zeros from `zerosFrom` to the file's end where the data fails.
TEST(Fat32Restore, FailuresAreShownAndEndTheRestore) {
    constexpr std::size_t kNoZeros = SIZE_MAX;
    struct Case {
        const char* what;
        std::function<void(Fat32Harness&, CraftedFat32&)> damage;  // after the scan
        std::vector<std::string> boxes;
        std::size_t written;
        std::size_t zerosFrom = kNoZeros;
    } cases[] = {
        {"the entry lies beyond the volume's end",
         [](Fat32Harness& h, CraftedFat32& v) {
             h.memory.bytes().resize(static_cast<std::size_t>(v.ClusterPosition(4)));
         },
         {"system: 22", "product: Can't set file pointer"},
         0},
        {"the entry cannot be read",
         [](Fat32Harness& h, CraftedFat32& v) { h.memory.FailReadsAt(v.EntryPosition(5, 3), 1); },
         {"system: 5"},
         0},
        {"the entry was overwritten since the scan",
         [](Fat32Harness& h, CraftedFat32& v) {
             h.memory.bytes()[static_cast<std::size_t>(v.EntryPosition(5, 3)) + 1] = 'X';
         },
         {},
         0},
        {"the entry is now a directory",
         [](Fat32Harness& h, CraftedFat32& v) {
             h.memory.bytes()[static_cast<std::size_t>(v.EntryPosition(5, 3)) + 11] = 0x10;
         },
         {},
         0},
        {"the data cannot be read",
         [](Fat32Harness& h, CraftedFat32& v) { h.memory.FailReadsAt(v.ClusterPosition(20) + 600, 1, EIO); },
         {"system: 5",
          "product: Only 512 of 1000 bytes of the file could be restored: some of its sectors could "
          "not be read; they are zeros in the restored file at bytes 512-999."},
         1000,
         512},
        // What lies past the volume's end is no byte of the file: nothing is written for it.
        {"the data runs past the volume's end",
         [](Fat32Harness& h, CraftedFat32& v) {
             h.memory.bytes().resize(static_cast<std::size_t>(v.ClusterPosition(21) + 100));
         },
         {"product: Only 612 of 1000 bytes of the file could be restored: its size is larger than the "
          "volume can hold from its first cluster on."},
         612},
        {"the output is full", [](Fat32Harness& h, CraftedFat32&) { h.outputCapacity = 100; }, {"system: 28"}, 0},
    };
    for (const Case& c : cases) {
        CraftedFat32 volume({.clusters = 64});
        volume.Put(2, 0, DirEntry("DIR        ", 5));
        volume.Chain({5});
        volume.PutDots(5, 0);
        volume.Put(5, 2, FileEntry(Deleted("OTHER   TXT"), 30, 10));
        volume.Put(5, 3, FileEntry(Deleted("LOST    TXT"), 20, 1000));
        std::vector<std::uint8_t> data = volume.FillData(20, 1000);
        Fat32Harness harness(volume.bytes);
        ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
        ASSERT_EQ(harness.session.foundFiles()[1].name, u"?OST.TXT");
        c.damage(harness, volume);
        EXPECT_EQ(harness.Restore(1), CommandOutcome::Failed) << c.what;
        EXPECT_EQ(harness.host.Boxes(), c.boxes) << c.what;
        EXPECT_EQ(harness.output.bytes().size(), c.written) << c.what;
        if (c.zerosFrom != kNoZeros) std::fill(data.begin() + static_cast<std::ptrdiff_t>(c.zerosFrom), data.end(), 0);
        EXPECT_TRUE(std::equal(harness.output.bytes().begin(), harness.output.bytes().end(), data.begin())) << c.what;
    }
}

TEST(Fat32Restore, AFileWithDataButNoFirstClusterIsNoRow) {
    // A deleted entry with data must name a cluster on the volume; one that does not is a slot
    // that held something else, and is not listed.
    for (std::uint32_t firstCluster : {0u, 1u, 100000u}) {
        Fat32Harness harness(OneFile(10, firstCluster).bytes);
        ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
        EXPECT_TRUE(harness.session.foundFiles().empty()) << firstCluster;
        EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 0 files found"}) << firstCluster;
    }
}

TEST(Fat32Restore, VolumesThatAreNotFat32AreRefused) {
    Fat32Harness harness(testing::FixtureImage("fat32-tree"));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    // The user selects another disk after the scan: the row still reads the volume it was
    // scanned from, never the FAT16 card at its position.
    harness.disk = testing::FixtureImage("fat16-refused").string();
    EXPECT_EQ(harness.Restore(0), CommandOutcome::Done);
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{});

    // A FAT32 parameter block whose allocation table can't fit the volume.
    CraftedFat32 volume = OneFile(10);
    Fat32Harness crafted(volume.bytes);
    ASSERT_EQ(crafted.Scan(), CommandOutcome::Done);
    StoreLe(crafted.memory.bytes(), 36, 0xFFFFFFFF, 4);
    EXPECT_EQ(crafted.Restore(0), CommandOutcome::Failed);
    EXPECT_EQ(crafted.host.Boxes(),
              std::vector<std::string>{"error: This FAT32 volume's file allocation table is larger than the volume"});
}

}  // namespace
}  // namespace kestrova
