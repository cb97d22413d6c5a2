// The FAT16 and FAT12 readers end to end on the cards made by mkfs.fat and mtools: every
// deleted file of the manifest is listed with its short name, long name, size and folder (files
// of the folder tree deleted with mdeltree included), and each restores to its SHA-256.
#include <gtest/gtest.h>

#include <map>

#include "base/text.h"
#include "fat32/fat_family_geometry.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

struct Card {
    const char* image;
    FileSystemKind kind;
};

class FatCardTest : public ::testing::TestWithParam<Card> {};

// The folder as a row shows it: a deleted folder without a long name has lost its first letter
// ("/DCIM/101CAMERA/?DITS"; 101CAMERA is too long for 8.3 and keeps its long name).
std::string RowFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == 0) return "/";
    std::string folder = path.substr(0, slash);
    const std::string deletedTree = "/DCIM/101CAMERA/";
    if (folder.size() > deletedTree.size() && folder.rfind(deletedTree, 0) == 0) folder[deletedTree.size()] = '?';
    return folder;
}

TEST_P(FatCardTest, EveryDeletedFileIsListedAndRestoresExactly) {
    const Card card = GetParam();
    Fat32Harness harness(testing::FixtureImage(card.image));
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    // The whole name a user knows the file by: the long name where there is one, else the
    // short name with its lost first letter.
    std::map<std::string, std::size_t> rowOf;
    const FoundFileIndex& rows = harness.session.foundFiles();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const FoundFile file = rows.Copy(row);
        EXPECT_EQ(file.fileSystem, card.kind);
        EXPECT_EQ(file.conditionPercent, 100) << ToUtf8(file.name);
        const std::string name = ToUtf8(file.longName.empty() ? std::u16string(file.name) : file.longName);
        rowOf[ToUtf8(file.folder) + "|" + name] = row;
    }
    std::size_t deleted = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(card.image)) {
        if (entry.state != "deleted") continue;
        ++deleted;
        const std::string base = entry.path.substr(entry.path.rfind('/') + 1);
        // Short names alone lost their first letter: IMG0002.JPG is listed as ?MG0002.JPG.
        auto found = rowOf.find(RowFolder(entry.path) + "|" + base);
        if (found == rowOf.end()) found = rowOf.find(RowFolder(entry.path) + "|?" + base.substr(1));
        ASSERT_NE(found, rowOf.end()) << entry.path;
        EXPECT_EQ(rows[found->second].size, entry.size) << entry.path;
        EXPECT_EQ(harness.Restore(found->second), CommandOutcome::Done) << entry.path;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256) << entry.path;
    }
    EXPECT_EQ(rows.size(), deleted);
    EXPECT_EQ(deleted, 6u);
}

INSTANTIATE_TEST_SUITE_P(Cards, FatCardTest,
                         ::testing::Values(Card{"fat16-card", FileSystemKind::Fat16},
                                           Card{"fat12-floppy", FileSystemKind::Fat12}),
                         [](const auto& card) { return std::string(card.param.image).substr(0, 5); });

TEST(FatCards, TheVolumesOnceRefusedAreReadNow) {
    // Made by mkfs.fat for the refusal of old: a FAT12 and a FAT16 volume, each with one
    // deleted file in the root.
    for (const char* name : {"fat12-refused", "fat16-refused"}) {
        Fat32Harness harness(testing::FixtureImage(name));
        EXPECT_EQ(harness.Scan(), CommandOutcome::Done) << name;
        EXPECT_EQ(harness.Names(), std::vector<std::string>{"?ONE.TXT"}) << name;
        EXPECT_EQ(harness.host.Boxes(), std::vector<std::string>{"product: 1 file found"}) << name;
        EXPECT_EQ(harness.Restore(0), CommandOutcome::Done) << name;
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), testing::ReadManifest(name)[1].sha256) << name;
    }
}

// The 16 MB card with its bytes changed where no formatter would.
class Fat16CardCopy : public ::testing::Test {
protected:
    void SetUp() override { bytes_ = testing::FixtureBytes("fat16-card"); }

    // The first cluster of the root entry whose 8.3 name is name (11 bytes, space padded).
    std::uint32_t RootEntryCluster(const std::string& name) const {
        auto geometry = MakeFat12Or16Geometry(DecodeFat12Or16BootSector(ByteView(bytes_).Sub(0, 512)), bytes_.size());
        EXPECT_TRUE(geometry.ok());
        for (std::uint32_t i = 0; i < geometry->fixedRoot->entryCount; ++i) {
            ByteView entry = ByteView(bytes_).Sub(geometry->fixedRoot->position + i * 32, 32);
            if (entry.Equals(0, name.c_str(), 11)) return entry.Le16(26);
        }
        ADD_FAILURE() << name;
        return 0;
    }
    void SetFat(std::uint32_t cluster, std::uint16_t value) {
        const std::uint64_t fat = std::uint64_t{ByteView(bytes_).Le16(14)} * ByteView(bytes_).Le16(11);
        StoreLe(bytes_, fat + 2 * std::uint64_t{cluster}, value, 2);
    }

    std::vector<std::uint8_t> bytes_;
};

TEST_F(Fat16CardCopy, AFolderChainThatLoopsEndsAndListsNothingTwice) {
    const std::uint32_t dcim = RootEntryCluster("DCIM       ");
    SetFat(dcim, static_cast<std::uint16_t>(dcim));
    Fat32Harness harness(bytes_);
    ASSERT_EQ(harness.Scan(), CommandOutcome::Done);
    EXPECT_EQ(harness.host.rows.size(), 6u);
}

TEST_F(Fat16CardCopy, AnImpossibleLayoutIsRefusedBeforeAnyRead) {
    // No reserved sectors (the FAT would overlap the boot sector), or no FAT copy; each keeps
    // enough clusters to stay FAT16.
    struct Case {
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
    } cases[] = {{14, 0, 2}, {16, 0, 1}};
    // The refusal names the field that does not fit.
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = bytes_;
        StoreLe(bytes, c.offset, c.value, c.width);
        const std::size_t bootReads = testing::HeadAndBackupReads(bytes);
        Fat32Harness harness(bytes);
        EXPECT_EQ(harness.Scan(), CommandOutcome::Failed) << c.offset;
        EXPECT_EQ(harness.host.Boxes(),
                  std::vector<std::string>{"error: This FAT16 volume has no file allocation table"})
            << c.offset;
        EXPECT_EQ(harness.memory.readCount(), bootReads) << "only the boot sector and the backups' places";
    }
}

}  // namespace
}  // namespace kestrova
