// FAT media as Windows and cameras leave them (fat16-interleaved, made by
// tools/make-fat-media-fixtures.sh): deleted files whose clusters were written in turns, a garbage
// slot among deleted entries, and a deleted tree with lower-case 8.3 names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/text.h"
#include "fat32/fat32_dir_entry.h"
#include "fat32_test_volume.h"
#include "recovery/batch_restore.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

constexpr char kImage[] = "fat16-interleaved";

// "folder/name as Windows shows it" of every listed row, with its row.
std::map<std::string, std::size_t> RowsByPath(const Fat32Harness& harness) {
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile& file = harness.session.foundFiles()[row];
        const std::string folder = file.folder == u"/" ? "" : ToUtf8(file.folder);
        rows.emplace(folder + "/" + ToUtf8(file.longName), row);
    }
    return rows;
}

// The manifest's path as the list shows it: a deleted 8.3 name lost its first letter.
std::string ListedPath(const std::string& path) {
    std::string listed = path;
    listed[listed.find_last_of('/') + 1] = '?';
    return listed;
}

struct FilterCase {
    const char* name;
    const char16_t* filter;
};

class InterleavedFiles : public ::testing::TestWithParam<FilterCase> {};

// ALPHA.BIN and BRAVO.BIN were written in turns and CHARLIE.BIN lies between them: each comes
// back byte-exact, whatever the filter lists (the clusters are given out among every deleted
// file). The two whose runs skipped another's clusters are below 100% and say why.
TEST_P(InterleavedFiles, EachRestoresToItsOwnBytes) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    const std::u16string filter = GetParam().filter;
    ASSERT_EQ(filter.empty() ? harness.Scan() : harness.Find(filter), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    std::size_t checked = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kImage)) {
        if (entry.state != "deleted" || entry.path.find(".BIN") == std::string::npos) continue;
        if (!filter.empty() && entry.path.find(ToUtf8(filter)) == std::string::npos) continue;
        auto row = rows.find(ListedPath(entry.path));
        ASSERT_NE(row, rows.end()) << entry.path;
        const FoundFile file = harness.session.foundFiles()[row->second];
        const bool interleaved = entry.path != "/CHARLIE.BIN";
        harness.Restore(row->second);
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << entry.path;
        if (interleaved) {
            EXPECT_LT(file.conditionPercent, 100) << entry.path;
            EXPECT_EQ(file.shortfall, RestoreShortfall::OrderGuessed) << entry.path;
        } else {
            EXPECT_EQ(file.conditionPercent, 100);
            EXPECT_EQ(file.shortfall, RestoreShortfall::None);
        }
        ++checked;
    }
    EXPECT_EQ(checked, filter.empty() ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Filters, InterleavedFiles,
                         ::testing::Values(FilterCase{"Unfiltered", u""}, FilterCase{"OnlyAlpha", u"LPHA"},
                                           FilterCase{"OnlyBravo", u"RAVO"}, FilterCase{"OnlyCharlie", u"HARLIE"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A restore of a row whose order was guessed writes the file, then says how many of its bytes
// may be another's, and counts as not whole.
TEST(InterleavedFileRestore, SaysWhichBytesMayNotBeTheFiles) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    // ALPHA: its first 2 KiB cluster is its own, the second came after BRAVO's first.
    EXPECT_EQ(harness.Restore(rows.at("/?LPHA.BIN")), CommandOutcome::Failed);
    EXPECT_EQ(harness.output.bytes().size(), 4000u);
    EXPECT_EQ(harness.host.Boxes(),
              std::vector<std::string>{
                  "product: 1952 of 4000 bytes of the file lie in clusters that other files use now; they may not "
                  "be this file's."});
    EXPECT_EQ(harness.Restore(rows.at("/?HARLIE.BIN")), CommandOutcome::Done);
    EXPECT_TRUE(harness.host.Boxes().empty());
}

// Batch restore counts the rows below 100% apart from the whole ones.
TEST(InterleavedFileRestore, BatchCountsPossiblyOverwrittenRowsApart) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::size_t> all(harness.session.foundFiles().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto folder = testing::TempDir("fat-media-batch");
    BatchRestoreSummary summary;
    ASSERT_EQ(RestoreRowsToFolder(harness.session, harness.disk, all, folder.string(), summary), CommandOutcome::Done);
    EXPECT_EQ(ToUtf8(summary.Text()), "3 files restored, 2 restored possibly overwritten, 0 skipped, 0 failed");
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kImage)) {
        if (entry.state != "deleted") continue;
        // A deleted 8.3 name's lost first letter is "_" in a restored name, folders included.
        std::string name = ListedPath(entry.path);
        for (std::size_t at = name.find("/?"); at != std::string::npos; at = name.find("/?", at + 1))
            name[at + 1] = '_';
        name = folder.string() + name;
        EXPECT_EQ(testing::Sha256OfFile(name), entry.sha256) << name;
    }
}

// A slot of JUNK that can't be an entry (attribute 0, cluster and size past the volume, year
// 2107) is no row, and the deleted entry after it still is.
TEST(GarbageSlots, AreNoRowsAndDoNotEndTheirCluster) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::string> inJunk;
    for (const FoundFile& file : harness.session.foundFiles())
        if (file.folder == u"/JUNK") inJunk.push_back(ToUtf8(file.name));
    EXPECT_EQ(inJunk, std::vector<std::string>{"?ECOND.TXT"});
}

// Folder names take the lower-case flags as file names do: dir1\dir2, deleted, is /?ir1/dir2.
TEST(DeletedFolderNames, ShowAsWindowsShowsThem) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    ASSERT_TRUE(rows.contains("/?ir1/?ir2/?ote.txt")) << (rows.empty() ? "" : rows.begin()->first);
}

// FAT12 with 4096-byte sectors and 128 sectors per cluster (512 KiB), as mkfs.fat makes it, is
// read: its deleted file of two clusters comes back whole.
TEST(BigClusters, AreReadWithBuffersOfTheirSize) {
    Fat32Harness harness(testing::FixtureImage("fat12-big-cluster"));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.Names(), std::vector<std::string>{"?ONE.BIN"});
    ASSERT_EQ(harness.Restore(0), CommandOutcome::Done);
    EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), testing::ReadManifest("fat12-big-cluster")[1].sha256);
}

struct EntryCase {
    const char* name;
    bool couldBeFile;
    void (*change)(Fat32DirEntry&);
};

class DeletedEntryValidity : public ::testing::TestWithParam<EntryCase> {};

// A deleted entry is a row only when it could be a file's.
TEST_P(DeletedEntryValidity, FollowsTheEntryRules) {
    Fat32DirEntry entry;
    const char name[] = "\xE5OTES   TXT";
    for (std::size_t i = 0; i < 8; ++i) entry.baseName[i] = static_cast<std::uint8_t>(name[i]);
    for (std::size_t i = 0; i < 3; ++i) entry.extension[i] = static_cast<std::uint8_t>(name[8 + i]);
    entry.firstClusterLow = 100;
    entry.fileSize = 5000;
    entry.lastWriteDate = (39 << 9) | (6 << 5) | 1;     // 2019-06-01
    entry.lastWriteTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58
    GetParam().change(entry);
    EXPECT_EQ(CouldBeDeletedEntry(entry, 4096, 16 << 20), GetParam().couldBeFile);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletedEntryValidity,
    ::testing::Values(EntryCase{"Plain", true, [](Fat32DirEntry&) {}},
                      EntryCase{"EmptyWithoutCluster", true,
                                [](Fat32DirEntry& e) {
                                    e.firstClusterLow = 0;
                                    e.fileSize = 0;
                                }},
                      EntryCase{"SizeWithoutCluster", false, [](Fat32DirEntry& e) { e.firstClusterLow = 0; }},
                      EntryCase{"ClusterPastVolume", false, [](Fat32DirEntry& e) { e.firstClusterHigh = 1; }},
                      EntryCase{"SizePastVolume", false, [](Fat32DirEntry& e) { e.fileSize = 0xFFFFFFFF; }},
                      EntryCase{"ControlCharacter", false, [](Fat32DirEntry& e) { e.baseName[2] = 0x01; }},
                      EntryCase{"LowerCaseLetter", false, [](Fat32DirEntry& e) { e.extension[0] = 'f'; }},
                      EntryCase{"MonthZero", false,
                                [](Fat32DirEntry& e) {
                                    e.lastWriteDate = static_cast<std::uint16_t>(e.lastWriteDate & ~(0xF << 5));
                                }},
                      EntryCase{"MonthThirteen", false,
                                [](Fat32DirEntry& e) {
                                    e.lastWriteDate =
                                        static_cast<std::uint16_t>((e.lastWriteDate & ~(0xF << 5)) | (13 << 5));
                                }},
                      EntryCase{"DayZero", false,
                                [](Fat32DirEntry& e) {
                                    e.lastWriteDate = static_cast<std::uint16_t>(e.lastWriteDate & ~0x1F);
                                }},
                      EntryCase{"HourTwentyFour", false, [](Fat32DirEntry& e) { e.lastWriteTime = 24 << 11; }},
                      EntryCase{"MinuteSixty", false, [](Fat32DirEntry& e) { e.lastWriteTime = 60 << 5; }},
                      EntryCase{"SecondsSixty", false, [](Fat32DirEntry& e) { e.lastWriteTime = 30; }},
                      EntryCase{"Midnight", true, [](Fat32DirEntry& e) { e.lastWriteTime = 0; }}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kestrova
