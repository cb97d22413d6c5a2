// The deep scan of FAT12/16/32 and exFAT volumes: folders whose entry is gone (orphaned
// folders) are found by reading the free space once, and their deleted files are listed under
// "/(orphaned folder N)" and restore byte-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>

#include "base/text.h"
#include "exfat/exfat_boot_sector.h"
#include "exfat/exfat_entry_set.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::CraftedFat32;
using testing::Deleted;
using testing::DirEntry;
using testing::Fat32Harness;
using testing::FileEntry;

// The cluster that "# orphan <cluster> <path>" in the image's manifest names.
std::string OrphanCluster(const std::string& image) {
    std::ifstream manifest(std::string(KESTROVA_FIXTURE_DIR) + "/" + image + ".manifest");
    std::string line;
    while (std::getline(manifest, line))
        if (line.starts_with("# orphan ")) return line.substr(9, line.find(' ', 9) - 9);
    return "no orphan line";
}

// "folder/long name" of every listed row, with its row.
std::map<std::string, std::size_t> RowsByPath(const Fat32Harness& harness) {
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        const std::u16string name = file.longName.empty() ? std::u16string(file.name) : file.longName;
        rows.emplace(ToUtf8(file.folder) + "/" + ToUtf8(name), row);
    }
    return rows;
}

class OrphanImage : public ::testing::TestWithParam<const char*> {};

// PARENT/LOST was deleted and PARENT's directory cluster overwritten: the plain scan cannot
// reach LOST; the deep scan lists every file of it, and of its deleted subfolder INNER, under
// the folder named for LOST's first cluster, and each restores to its SHA-256.
TEST_P(OrphanImage, TheDeepScanListsTheOrphanedFolderAndEveryFileRestores) {
    Fat32Harness plain(testing::FixtureImage(GetParam()));
    ASSERT_EQ(plain.Scan(), CommandOutcome::Done);
    EXPECT_TRUE(plain.host.rows.empty()) << plain.host.rows.front();

    Fat32Harness harness(testing::FixtureImage(GetParam()));
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    const std::string orphan = "/(orphaned folder " + OrphanCluster(GetParam()) + ")";
    EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 15 files found"});
    const auto rows = RowsByPath(harness);
    EXPECT_EQ(rows.size(), harness.session.foundFiles().size()) << "a row listed twice";
    std::size_t expected = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(GetParam())) {
        if (entry.state != "deleted") continue;
        ++expected;
        // INNER, a deleted folder without a long name, keeps "?" for its lost first letter.
        std::string path = entry.path;
        path.replace(0, std::string("/PARENT/LOST").size(), orphan);
        if (std::size_t inner = path.find("/INNER/"); inner != std::string::npos) path.replace(inner, 7, "/?NNER/");
        if (std::size_t slash = path.find_last_of('/'); path.substr(slash + 1) != "Long holiday notes.txt")
            path.replace(slash + 1, 1, "?");  // a deleted 8.3 name lost its first letter
        auto row = rows.find(path);
        ASSERT_NE(row, rows.end()) << path;
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done) << path;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << path;
    }
    EXPECT_EQ(rows.size(), expected);
    // notes.h was stored as NOTES.H with both lower-case flags and no long name.
    const FoundFile notes = harness.session.foundFiles().Copy(rows.at(orphan + "/?otes.h"));
    EXPECT_EQ(notes.name, u"?OTES.H  ");
}

INSTANTIATE_TEST_SUITE_P(Images, OrphanImage, ::testing::Values("fat32-orphans", "fat16-orphans"),
                         [](const auto& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A hand-made volume (512-byte clusters) whose free clusters hold what the deep scan must tell
// apart; the root, at cluster 2, holds nothing deleted.
class OrphanClusters : public ::testing::Test {
protected:
    void SetUp() override {
        // 20: an orphaned folder, its "." naming it.
        volume_.PutDots(20, 5);
        volume_.Put(20, 2, FileEntry(Deleted("LOST    TXT"), 40, 600));
        lost_ = volume_.FillData(40, 600);
        // 21: a copy of a folder's first cluster, its "." naming cluster 50.
        volume_.PutDots(21, 5);
        volume_.Put(21, 0, DirEntry(".          ", 50));
        volume_.Put(21, 2, FileEntry(Deleted("COPY    TXT"), 41, 100));
        // 22: data that is no directory.
        std::mt19937 random(7);
        for (std::size_t i = 0; i < volume_.ClusterSize(); ++i)
            volume_.bytes[volume_.ClusterPosition(22) + i] = static_cast<std::uint8_t>(random());
        // 24: an orphaned folder whose deleted subfolder names the folder itself.
        volume_.PutDots(24, 0);
        volume_.Put(24, 2, DirEntry(Deleted("LOOP       "), 24));
        volume_.Put(24, 3, FileEntry(Deleted("ONCE    TXT"), 42, 10));
        // 26: a folder's cluster still in use, reached by no walk: not free space.
        volume_.PutDots(26, 0);
        volume_.Put(26, 2, FileEntry(Deleted("INUSE   TXT"), 43, 10));
        volume_.SetFat(26, 0x0FFFFFFF);
        // 27, 28: an orphaned folder of two clusters, the first one full.
        volume_.PutDots(27, 0);
        for (std::size_t i = 2; i < volume_.EntriesPerCluster(); ++i)
            volume_.Put(27, i, FileEntry(Deleted("FULL" + std::to_string(10 + i) + "  TXT"), 0, 0));
        volume_.Put(28, 0, FileEntry(Deleted("NEXT    TXT"), 44, 20));
        // 29: entries alone, after a cluster that ended early: a folder of its own.
        volume_.Put(29, 0, FileEntry(Deleted("ALONE   TXT"), 45, 30));
    }

    CraftedFat32 volume_;
    std::vector<std::uint8_t> lost_;
};

TEST_F(OrphanClusters, OnlyFolderClustersInFreeSpaceAreListedEachEntryOnce) {
    Fat32Harness harness(volume_.bytes);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    std::vector<std::string> listed;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        if (ToUtf8(file.name).starts_with("?ULL")) continue;
        listed.push_back(ToUtf8(file.folder) + " " + ToUtf8(file.name));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"/(orphaned folder 20) ?OST.TXT", "/(orphaned folder 24) ?NCE.TXT",
                                                "/(orphaned folder 27) ?EXT.TXT", "/(orphaned folder 29) ?LONE.TXT"}));
    EXPECT_EQ(harness.session.foundFiles().size(), listed.size() + volume_.EntriesPerCluster() - 2);
    ASSERT_EQ(harness.Restore(0), CommandOutcome::Done);
    EXPECT_EQ(harness.output.bytes(), lost_);
}

TEST_F(OrphanClusters, ThePlainScanReadsNoFreeSpace) {
    Fat32Harness empty(CraftedFat32().bytes);
    ASSERT_EQ(empty.Scan(), CommandOutcome::Done);
    Fat32Harness harness(volume_.bytes);
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_TRUE(harness.host.rows.empty());
    EXPECT_EQ(harness.memory.readCount(), empty.memory.readCount());
}

// Cancel pressed at the deep scan's first pump: no free space is read, and the scan ends as
// cancelled with the rows it has.
TEST_F(OrphanClusters, CancelStopsTheDeepScanBeforeItsNextRead) {
    Fat32Harness plain(volume_.bytes);
    ASSERT_EQ(plain.Scan(), CommandOutcome::Done);
    Fat32Harness harness(volume_.bytes);
    const int walkPumps = plain.host.pumpCount;
    harness.host.onPump = [&] {
        if (harness.host.pumpCount > walkPumps) harness.session.Cancel();
    };
    EXPECT_EQ(harness.DeepScan(), CommandOutcome::Cancelled);
    EXPECT_TRUE(harness.host.rows.empty());
    EXPECT_EQ(harness.memory.readCount(), plain.memory.readCount());
}

// Free space is read in runs: clusters 3-25 in one read, which fails at one sector of cluster
// 10, and 27 on in another. The failed read is read again sector by sector: only that sector is
// lost, so the orphaned folders in the same read are still found.
TEST_F(OrphanClusters, AnUnreadableStretchIsReportedAndTheRestIsRead) {
    Fat32Harness harness(volume_.bytes);
    const std::uint64_t bad = volume_.ClusterPosition(10);
    harness.memory.FailReadsAt(bad, 512);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    const auto names = harness.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "?OST.TXT"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "?LONE.TXT"), 1);
    const auto boxes = harness.host.Boxes();
    const std::string told = "product: The deep scan could not read bytes " + std::to_string(bad) + "-" +
                             std::to_string(bad + 511) + " of the volume; it went on after them.";
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(boxes.begin(), boxes.begin() + 2), (std::vector<std::string>{"system: 5", told}))
        << "the failed sector is shown once, before the count";
}

// A bad sector in an orphaned folder's cluster: that folder is lost; the folders around it, in
// the same read, are found.
TEST_F(OrphanClusters, AFolderClusterWithABadSectorIsLostAlone) {
    Fat32Harness harness(volume_.bytes);
    harness.memory.FailReadsAt(volume_.ClusterPosition(24), 512);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    const auto names = harness.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "?NCE.TXT"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "?OST.TXT"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "?EXT.TXT"), 1);
}

// A copy of the exFAT card whose deleted folder "Old photos" has lost the set that named it in
// the root (its checksum no longer holds): no walk reaches its cluster, the deep scan does.
TEST(ExfatDeepScan, AFolderWhoseSetIsGoneIsListedAsOrphaned) {
    std::vector<std::uint8_t> bytes = testing::FixtureBytes("exfat-card");
    auto geometry = MakeExfatGeometry(DecodeExfatBootSector(ByteView(bytes).Sub(0, 512)), bytes.size());
    ASSERT_TRUE(geometry.ok());
    const std::uint64_t root = geometry->ClusterPosition(geometry->rootCluster);
    ExfatDirectoryReader reader(ByteView(bytes).Sub(root, geometry->clusterSize));
    std::uint32_t folderCluster = 0;
    while (auto item = reader.Next()) {
        if (item->kind != ExfatDirectoryItem::Kind::FileSet || item->decoding.set.name != u"Old photos") continue;
        folderCluster = item->decoding.set.firstCluster;
        bytes[root + item->offset + 2] ^= 0xFF;
    }
    ASSERT_NE(folderCluster, 0u);

    Fat32Harness plain(bytes);
    ASSERT_EQ(plain.Scan(), CommandOutcome::Done);
    Fat32Harness harness(bytes);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    const std::string orphan = "/(orphaned folder " + std::to_string(folderCluster) + ")";
    const auto rows = RowsByPath(harness);
    EXPECT_EQ(rows.size(), harness.session.foundFiles().size()) << "a row listed twice";
    EXPECT_EQ(harness.session.foundFiles().size(), plain.session.foundFiles().size() + 2);
    for (const testing::ManifestEntry& entry : testing::ReadManifest("exfat-card")) {
        if (!entry.path.starts_with("/Old photos/")) continue;
        std::string path = orphan + entry.path.substr(std::string("/Old photos").size());
        auto row = rows.find(path);
        ASSERT_NE(row, rows.end()) << path;
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done) << path;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << path;
    }
}

}  // namespace
}  // namespace kestrova
