// What a damaged volume is called: a refused layout names the file system the boot sector
// claims, and an NTFS image cut short says so and lists the records it still holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/text.h"
#include "ntfs/ntfs_boot_sector.h"
#include "recovery/problem_words.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/boot_sector.h"
#include "volume/fat_parameter_block.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string WriteImage(const Bytes& bytes, const std::string& name) {
    const std::filesystem::path path = testing::TempDir("damaged-words") / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

struct ClaimCase {
    const char* label;
    const char* fixture;
    std::size_t typeLabel;  // where the fixture's FAT type label lies
    bool blankLabel;
    const char* box;
    std::size_t backupBootSector = 0;  // where the fixture keeps a copy of its boot sector, if it does
};

class ClaimedFileSystem : public ::testing::TestWithParam<ClaimCase> {};

// Both FAT counts gone: a FAT16 boot sector then passes FAT32's rules (its drive number and
// signature lie where FAT32 keeps its sectors per FAT) and is refused as having no table.
TEST_P(ClaimedFileSystem, ARefusedLayoutIsWordedByWhatTheBootSectorClaims) {
    const ClaimCase& c = GetParam();
    Bytes bytes = testing::FixtureBytes(c.fixture);
    StoreLe(bytes, fat_bpb::kRootEntryCount, 0, 2);
    StoreLe(bytes, fat_bpb::kSectorsPerFat16, 0, 2);
    StoreLe(bytes, fat_bpb::kNumberOfFats, 0, 1);
    if (c.blankLabel) StoreLe(bytes, c.typeLabel, 0x2020202020202020, 8);
    // A backup that still holds would be read instead, and rightly so: it goes the same way.
    if (c.backupBootSector != 0) {
        StoreLe(bytes, c.backupBootSector + fat_bpb::kRootEntryCount, 0, 2);
        StoreLe(bytes, c.backupBootSector + fat_bpb::kSectorsPerFat16, 0, 2);
        StoreLe(bytes, c.backupBootSector + fat_bpb::kNumberOfFats, 0, 1);
    }
    ASSERT_EQ(ClassifyBootSector(ByteView(bytes).Sub(0, kBootSectorSize)).kind, FileSystemKind::Fat32) << c.label;
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(WriteImage(bytes, std::string(c.label) + ".img")), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{c.box});
}

INSTANTIATE_TEST_SUITE_P(BootSectors, ClaimedFileSystem,
                         ::testing::Values(ClaimCase{"Fat16", "fat16-card", 54, false,
                                                     "error: This FAT16 volume has no file allocation table"},
                                           // Its numbers pass FAT32's parameter block: that is how FAT32
                                           // is known, whatever its label says.
                                           ClaimCase{"NoLabel", "fat16-card", 54, true,
                                                     "error: This FAT32 volume has no file allocation table"},
                                           ClaimCase{"Fat32", "fat32-tree", 82, false,
                                                     "error: This FAT32 volume has no file allocation table", 6 * 512}),
                         [](const auto& param) { return std::string(param.param.label); });

// A sector whose name is garbled and that no label or parameter block claims for FAT is no
// FAT volume: it is refused as no file system Kestrova reads, never with a FAT message.
struct UnclaimedCase {
    const char* label;
    const char* fixture;
    std::vector<std::pair<std::size_t, std::uint64_t>> stores;  // offset, 1-byte value
    const char* box;
};

class UnclaimedVolume : public ::testing::TestWithParam<UnclaimedCase> {};

TEST_P(UnclaimedVolume, IsWordedByWhatItClaims) {
    const UnclaimedCase& c = GetParam();
    Bytes bytes = testing::FixtureBytes(c.fixture);
    for (const auto& [offset, value] : c.stores) StoreLe(bytes, offset, value, 1);
    std::fill(bytes.end() - 4096, bytes.end(), 0);  // NTFS's backup boot sector, which would be read instead
    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(WriteImage(bytes, std::string(c.label) + ".img")), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{c.box});
}

constexpr char kNoneOfOurs[] = "error: NTFS, FAT, exFAT and ext file systems are supported only";

INSTANTIATE_TEST_SUITE_P(
    BootSectors, UnclaimedVolume,
    ::testing::Values(
        UnclaimedCase{"NtfsNameGarbled", "ntfs-features", {{3, 'X'}, {4, 'X'}, {5, 'X'}, {6, 'X'}}, kNoneOfOurs},
        // A FAT count as well: the numbers now pass FAT32's parameter block, which claims it.
        UnclaimedCase{"NtfsNameGarbledWithAFatCount",
                      "ntfs-features",
                      {{3, 'X'}, {4, 'X'}, {5, 'X'}, {6, 'X'}, {fat_bpb::kNumberOfFats, 2}},
                      "error: This FAT32 volume has no file allocation table"},
        // FAT16's numbers without its label, and no reserved sectors: its reader refuses the
        // layout, but nothing on the sector says FAT.
        UnclaimedCase{"Fat16WithoutLabelOrReservedSectors",
                      "fat16-card",
                      {{54, ' '}, {55, ' '}, {56, ' '}, {57, ' '}, {58, ' '}, {fat_bpb::kReservedSectors, 0}},
                      kNoneOfOurs}),
    [](const auto& param) { return std::string(param.param.label); });

// An image cut short is no failure to read it: a note says what happened, and the files whose
// records lie before the cut are listed as they would be on the whole volume.
TEST(NtfsCutShort, ANoteSaysSoAndTheRecordsThatAreThereAreListed) {
    testing::RecordingHost whole;
    RecoverySession wholeSession(whole);
    ASSERT_EQ(wholeSession.OnScanDisk(testing::FixtureImage("ntfs-streams").string()), CommandOutcome::Done);
    ASSERT_EQ(wholeSession.foundFiles().size(), 6u);
    // Cut inside the record of photo.jpg, the fourth row: its record and those after it are gone.
    const Bytes bytes = testing::FixtureBytes("ntfs-streams");
    const NtfsBootSector boot = *ParseNtfsBootSector(ByteView(bytes).Sub(0, kBootSectorSize));
    const std::uint64_t mft = boot.mftStartCluster * boot.ClusterSize();
    const std::uint64_t photo = static_cast<std::uint64_t>(wholeSession.foundFiles()[3].entryPosition);
    ASSERT_GT(photo, mft);
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(photo + 512));

    testing::RecordingHost host;
    RecoverySession session(host);
    EXPECT_EQ(session.OnScanDisk(WriteImage(cut, "cut.img")), CommandOutcome::Done);
    const std::string note = "note: " + ToUtf8(NoteText(VolumeNote::VolumeCutShort));
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), note), 1) << "shown once, at once";
    EXPECT_EQ(session.volumeNotes().size(), 1u) << "kept with the rows for the status line";
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"product: 3 files found"});
    ASSERT_EQ(session.foundFiles().size(), 3u);
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_EQ(session.foundFiles()[row].name.str(), wholeSession.foundFiles()[row].name.str());
}

}  // namespace
}  // namespace kestrova
