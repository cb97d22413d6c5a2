// FAT media as Windows and cameras leave them (fat16-interleaved and fat16-contested, made by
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
        const FoundFile file = harness.session.foundFiles().Copy(row);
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
// file). Each is below 100% and says why: BRAVO's run could take ALPHA's second cluster and
// CHARLIE's second to fourth as well as its own.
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
        const FoundFile file = harness.session.foundFiles().Copy(row->second);
        harness.Restore(row->second);
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << entry.path;
        EXPECT_LT(file.conditionPercent, 100) << entry.path;
        EXPECT_EQ(file.shortfall, RestoreShortfall::OrderGuessed) << entry.path;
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
    EXPECT_EQ(harness.Restore(rows.at("/JUNK/?ECOND.TXT")), CommandOutcome::Done);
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
    EXPECT_EQ(ToUtf8(summary.Text()), "2 files restored, 3 restored possibly overwritten, 0 skipped, 0 failed");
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

// fat16-contested (1 KiB clusters): ALPHA.BIN at 2, 4 and BRAVO.BIN at 3, 5, 6, 12 were written
// in turns. BRAVO's straight run 3-6 would take ALPHA's second cluster, and ALPHA's next free
// cluster after 2 is BRAVO's third: neither order is known, so neither row is whole (a straight
// run was once settled as BRAVO's at 100%). CHARLIE.BIN lies apart; DELTA.BIN at 18, 20, 21 skips
// only ECHO.BIN's one cluster, which no other file could take: interleaved and whole.
struct ContestedCase {
    const char* name;
    const char* path;
    int condition;  // -1: below 100, the order a guess
};

class ContestedRuns : public ::testing::TestWithParam<ContestedCase> {};

TEST_P(ContestedRuns, AreWholeOnlyWhereNoOtherFileCouldTakeThem) {
    constexpr char kContested[] = "fat16-contested";
    Fat32Harness harness(testing::FixtureImage(kContested));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    const auto rows = RowsByPath(harness);
    const std::string path = GetParam().path;
    const auto row = rows.find(ListedPath(path));
    ASSERT_NE(row, rows.end()) << path;
    const FoundFile file = harness.session.foundFiles().Copy(row->second);
    std::string sha256;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kContested))
        if (entry.path == path) sha256 = entry.sha256;
    if (GetParam().condition < 0) {
        EXPECT_LT(file.conditionPercent, 100);
        EXPECT_EQ(file.shortfall, RestoreShortfall::OrderGuessed);
        EXPECT_EQ(harness.Restore(row->second), CommandOutcome::Failed);
        EXPECT_EQ(harness.host.Boxes().size(), 1u);
    } else {
        EXPECT_EQ(file.conditionPercent, GetParam().condition);
        EXPECT_EQ(file.shortfall, RestoreShortfall::None);
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done);
        EXPECT_TRUE(harness.host.Boxes().empty());
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Fat16, ContestedRuns,
                         ::testing::Values(ContestedCase{"WrittenInTurnsFirst", "/ALPHA.BIN", -1},
                                           ContestedCase{"WrittenInTurnsSecond", "/BRAVO.BIN", -1},
                                           ContestedCase{"Apart", "/CHARLIE.BIN", 100},
                                           ContestedCase{"AroundAOneClusterFile", "/DELTA.BIN", 100},
                                           ContestedCase{"OneClusterBetween", "/ECHO.BIN", 100}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A slot of JUNK that can't be an entry (attribute 0, cluster and size past the volume, year
// 2107) is no row, and the deleted entry after it still is.
TEST(GarbageSlots, AreNoRowsAndDoNotEndTheirCluster) {
    Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    std::vector<std::string> inJunk;
    for (const RowView& file : harness.session.foundFiles())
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
