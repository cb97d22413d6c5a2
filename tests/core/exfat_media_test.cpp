// exFAT media as cameras leave them (exfat-deleted-folder, made by
// tools/make-fat-media-fixtures.sh): a folder of 400 small files deleted as a whole through
// exfat-fuse. Its entry sets span clusters between which its files' data lie, and its FAT
// chain is gone.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/text.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

class DeletedExfatFolder : public ::testing::TestWithParam<bool> {};

// Every file of the deleted folder is listed under its path, once, with or without the deep
// scan, and restores to its SHA-256.
TEST_P(DeletedExfatFolder, ListsEveryFileAndEachRestores) {
    const bool deep = GetParam();
    Fat32Harness harness(testing::FixtureImage("exfat-deleted-folder"));
    ASSERT_EQ(deep ? harness.DeepScan() : harness.Scan(), CommandOutcome::Done);
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        EXPECT_TRUE(rows.emplace(ToUtf8(file.folder) + "/" + ToUtf8(file.name), row).second) << ToUtf8(file.name);
    }
    std::size_t deleted = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest("exfat-deleted-folder")) {
        if (entry.state != "deleted") continue;
        ++deleted;
        auto row = rows.find(entry.path);
        ASSERT_NE(row, rows.end()) << entry.path;
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done) << entry.path;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << entry.path;
    }
    EXPECT_EQ(deleted, 400u);
    EXPECT_EQ(rows.size(), deleted);
}

INSTANTIATE_TEST_SUITE_P(Scans, DeletedExfatFolder, ::testing::Values(false, true),
                         [](const auto& tested) { return std::string(tested.param ? "Deep" : "Plain"); });

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

// A folder of 400 empty files deleted while a program held it open (exfat-open-folder): the
// root's set for it is deleted, and its clusters, still allocated in the bitmap though nothing
// live holds them, keep the 400 deleted sets, some running on from one cluster into the next.
// The plain scan lists none; the deep scan finds each cluster by the sets it holds and lists
// every file once, at 100%, restored as the empty file it was.
TEST(ExfatFolderDeletedWhileOpen, TheDeepScanListsEveryEmptyFileOfItsClusters) {
    constexpr char kImage[] = "exfat-open-folder";
    testing::Fat32Harness plain(testing::FixtureImage(kImage));
    ASSERT_EQ(plain.Scan(), CommandOutcome::Done);
    EXPECT_EQ(plain.session.foundFiles().size(), 0u);

    testing::Fat32Harness harness(testing::FixtureImage(kImage));
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    std::map<std::string, std::size_t> rows;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row) {
        const FoundFile file = harness.session.foundFiles().Copy(row);
        EXPECT_TRUE(ToUtf8(file.folder).starts_with("/(orphaned folder ")) << ToUtf8(file.folder);
        EXPECT_EQ(file.conditionPercent, 100) << ToUtf8(file.name);
        EXPECT_TRUE(rows.emplace(ToUtf8(file.name), row).second) << "listed twice: " << ToUtf8(file.name);
    }
    std::size_t deleted = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kImage)) {
        if (entry.state != "deleted") continue;
        ++deleted;
        const std::string name = entry.path.substr(entry.path.find_last_of('/') + 1);
        auto row = rows.find(name);
        ASSERT_NE(row, rows.end()) << name;
        ASSERT_EQ(harness.Restore(row->second), CommandOutcome::Done) << name;
        EXPECT_TRUE(harness.output.bytes().empty()) << name;
    }
    EXPECT_EQ(deleted, 400u);
    EXPECT_EQ(rows.size(), deleted);
}

}  // namespace
}  // namespace kestrova
