// Scans and restores of a rescued image with its map beside it: the rows say which of their
// bytes the disk could not give (and count them against the condition), a restore writes what
// there is and says which ranges are zeros. Images are the fixtures with a bad range inside one
// deleted file's data, made here with a hand-written map, and through a real rescue of a FUSE
// file system that fails reads there (skipped where FUSE is missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "imaging/rescue_image.h"
#include "imaging_test_support.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"
#include "volume/partition_volume.h"
#include "volume/rescue_map.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RecordingHost;
using testing::WriteFile;
using Bytes = std::vector<std::uint8_t>;
using Ranges = std::vector<OffsetRange>;

struct Listing {
    CommandOutcome outcome = CommandOutcome::Failed;
    std::vector<FoundFile> rows;
    std::vector<std::string> boxes;

    const FoundFile* Row(std::u16string_view name) const {
        for (const FoundFile& row : rows)
            if (row.name == name) return &row;
        return nullptr;
    }
};

Listing ScanVolume(const std::string& volumePath) {
    RecordingHost host;
    RecoverySession session(host);
    Listing listing;
    listing.outcome = session.OnScanDisk(volumePath);
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
        listing.rows.push_back(session.foundFiles().Copy(row));
    listing.boxes = host.Boxes();
    return listing;
}

struct Restoring {
    CommandOutcome outcome = CommandOutcome::Failed;
    Bytes bytes;
    std::vector<std::string> boxes;  // those of the restore only
};

// Scans the volume, then restores the row of this name into output as the window does.
Restoring RestoreRow(const std::string& volumePath, std::u16string_view name, const fs::path& output) {
    RecordingHost host;
    RecoverySession session(host);
    Restoring restoring;
    if (session.OnScanDisk(volumePath) != CommandOutcome::Done) return restoring;
    std::optional<std::size_t> selected;
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row)
        if (session.foundFiles()[row].name == name) selected = row;
    if (!selected) return restoring;
    const std::size_t scanBoxes = host.Boxes().size();
    host.saveReply = output.string();
    restoring.outcome = session.OnRestoreFile(selected, volumePath);
    restoring.bytes = ReadFile(output);
    const std::vector<std::string> boxes = host.Boxes();
    restoring.boxes.assign(boxes.begin() + static_cast<std::ptrdiff_t>(scanBoxes), boxes.end());
    return restoring;
}

// Where needle lies in haystack; nothing when it is not there.
std::optional<std::uint64_t> Find(const Bytes& haystack, std::span<const std::uint8_t> needle) {
    auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    if (found == haystack.end()) return std::nullopt;
    return static_cast<std::uint64_t>(found - haystack.begin());
}

// A finished map of size bytes whose bad ranges are bad sectors.
void WriteMap(const fs::path& path, std::uint64_t size, const Ranges& bad) {
    RescueMap map(size);
    map.Mark(0, size, AreaStatus::Finished);
    for (const OffsetRange& range : bad) map.Mark(range.start, range.length(), AreaStatus::BadSector);
    map.currentPhase = RescuePhase::Finished;
    const std::string text = map.Format();
    WriteFile(path, Bytes(text.begin(), text.end()));
}

Bytes WithZeros(Bytes bytes, const Ranges& ranges) {
    for (const OffsetRange& range : ranges)
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(range.start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(range.end), std::uint8_t{0});
    return bytes;
}

std::string IncompleteBox(std::uint64_t size, const OffsetRange& zeros) {
    return "product: Only " + std::to_string(size - zeros.length()) + " of " + std::to_string(size) +
           " bytes of the file could be restored: some of its sectors could not be read; they are zeros in the "
           "restored file at bytes " +
           std::to_string(zeros.start) + "-" + std::to_string(zeros.end - 1) + ".";
}

struct RescuedCase {
    const char* label;
    const char* fixture;
    const char* partition;  // "", "#2" or "@26214400": the volume's name after the image's
    std::u16string name;    // the row
    OffsetRange bad;        // bytes of the file that the disk could not give
    int condition;          // the row's condition with them
    const char* image;      // the rescued image's name
    const char* map;        // the map's name beside it
};

const std::vector<RescuedCase>& RescuedCases() {
    static const std::vector<RescuedCase> cases{
        // 12 clusters of 4096 bytes in fragments; the last one is lost: 11 / 12.
        {"NtfsLastFragment", "ntfs-4k", "", u"fragmented.bin", {45056, 49152}, 91, "disk_sdb1.img", "disk_sdb1.map"},
        // 118 clusters of 512 bytes (60416), 60 lost: 29696 / 60416.
        {"Fat32PartitionOfAWholeDisk", "disk-mbr", "#2", u"?HOTO.JPG", {0, 30720}, 49, "disk_sdb.img", "disk_sdb.map"},
        // The same partition named by its first byte: the whole disk's map, cut where it starts.
        {"Fat32AtAByteOfAWholeDisk",
         "disk-mbr",
         "@26214400",
         u"?HOTO.JPG",
         {0, 30720},
         49,
         "disk_sdb.img",
         "disk_sdb.map"},
        // 10 clusters of 4096 bytes, one lost.
        {"ExfatMapAppended", "exfat-card", "", u"contiguous.bin", {8192, 12288}, 90, "card.img", "card.img.map"},
        // 3 clusters of 2048 bytes, one lost.
        {"Fat16ImageWithoutExtension", "fat16-card", "", u"?MG0002.JPG", {2048, 4096}, 66, "card", "card.map"},
    };
    return cases;
}

class RescuedImageTest : public ::testing::TestWithParam<RescuedCase> {
protected:
    fs::path folder = testing::TempDir("rescued-image");

    // The fixture as it is, its row and its file's bytes as a restore without a map gives them.
    void SetUp() override {
        const RescuedCase& c = GetParam();
        disk = testing::FixtureBytes(c.fixture);
        WriteFile(folder / "plain.img", disk);
        plain = ScanVolume((folder / "plain.img").string() + c.partition);
        const FoundFile* row = plain.Row(c.name);
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->conditionPercent, 100) << "the case's condition counts from a file whose clusters are free";
        ASSERT_TRUE(row->Unreadable().empty());
        Restoring restored = RestoreRow((folder / "plain.img").string() + c.partition, c.name, folder / "plain.out");
        ASSERT_EQ(restored.outcome, CommandOutcome::Done);
        file = restored.bytes;
        ASSERT_LE(c.bad.end, file.size());
        // The bad bytes' place on the disk, found by their content.
        auto at = Find(disk, std::span(file).subspan(c.bad.start, c.bad.length()));
        ASSERT_TRUE(at.has_value()) << "the file's bytes are not stored as they are";
        badOnDisk = {*at, *at + c.bad.length()};
    }
    std::string Rescued() const { return (folder / GetParam().image).string() + GetParam().partition; }
    void MakeRescued() {
        WriteFile(folder / GetParam().image, WithZeros(disk, {badOnDisk}));
        WriteMap(folder / GetParam().map, disk.size(), {badOnDisk});
    }

    Bytes disk;
    Listing plain;
    Bytes file;
    OffsetRange badOnDisk;
};

TEST_P(RescuedImageTest, TheRowSaysWhichBytesAreLostAndCountsThemAgainstItsCondition) {
    const RescuedCase& c = GetParam();
    MakeRescued();
    const Listing rescued = ScanVolume(Rescued());
    ASSERT_EQ(rescued.outcome, CommandOutcome::Done) << ::testing::PrintToString(rescued.boxes);
    EXPECT_EQ(rescued.boxes, plain.boxes);
    const FoundFile* row = rescued.Row(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Unreadable(), Ranges{c.bad});
    EXPECT_EQ(row->conditionPercent, c.condition);
}

TEST_P(RescuedImageTest, ARestoreWritesWhatThereIsAndSaysWhichRangesAreZeros) {
    const RescuedCase& c = GetParam();
    MakeRescued();
    const Restoring restored = RestoreRow(Rescued(), c.name, folder / "rescued.out");
    EXPECT_EQ(restored.outcome, CommandOutcome::Failed);
    EXPECT_TRUE(restored.bytes == WithZeros(file, {c.bad}));
    EXPECT_EQ(restored.boxes, std::vector<std::string>{IncompleteBox(file.size(), c.bad)});
}

TEST_P(RescuedImageTest, WithoutTheMapTheSameImageScansAsAnyOther) {
    const RescuedCase& c = GetParam();
    WriteFile(folder / c.image, WithZeros(disk, {badOnDisk}));
    const Listing listing = ScanVolume(Rescued());
    const FoundFile* row = listing.Row(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->Unreadable().empty());
    EXPECT_EQ(row->conditionPercent, 100);
    const Restoring restored = RestoreRow(Rescued(), c.name, folder / "unmapped.out");
    EXPECT_EQ(restored.outcome, CommandOutcome::Done);
    EXPECT_TRUE(restored.boxes.empty());
}

TEST_P(RescuedImageTest, ARecordOrEntryInAnUnreadableAreaIsSkippedAndTheScanGoesOn) {
    const RescuedCase& c = GetParam();
    auto location = LocateVolumePath((folder / "plain.img").string() + c.partition);
    ASSERT_TRUE(location.ok()) << location.error().context;
    const std::uint64_t partitionStart = location->start;
    if (*c.partition != '\0') {
        ASSERT_NE(partitionStart, 0u);
    }
    // The sector that holds the row's file record or directory entry could not be read.
    const auto entry = static_cast<std::uint64_t>(plain.Row(c.name)->entryPosition);
    const OffsetRange sector{partitionStart + entry / 512 * 512, partitionStart + entry / 512 * 512 + 512};
    WriteFile(folder / c.image, WithZeros(disk, {sector}));
    WriteMap(folder / c.map, disk.size(), {sector});
    const Listing listing = ScanVolume(Rescued());
    EXPECT_EQ(listing.outcome, CommandOutcome::Done);
    EXPECT_EQ(listing.Row(c.name), nullptr);
    EXPECT_LT(listing.rows.size(), plain.rows.size());
    // The scan ran to its count message (on FAT and exFAT the whole root may be gone with it).
    ASSERT_FALSE(listing.boxes.empty());
    EXPECT_TRUE(listing.boxes.back().ends_with(" found")) << listing.boxes.back();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RescuedImageTest, ::testing::ValuesIn(RescuedCases()),
                         [](const auto& param) { return std::string(param.param.label); });

class UnusableMapTest : public ::testing::Test {
protected:
    fs::path folder = testing::TempDir("unusable-map");
    std::string image = (folder / "disk_sdb1.img").string();
    std::string map = (folder / "disk_sdb1.map").string();
    void SetUp() override { WriteFile(image, testing::FixtureBytes("fat16-card")); }
    void WriteText(const std::string& text) { WriteFile(map, Bytes(text.begin(), text.end())); }
    std::string Refusal(const std::string& why) const {
        return "error: The rescue map " + map + " " + why +
               " Move the map away to use the image without it, or give the image its own rescue map.";
    }
};

TEST_F(UnusableMapTest, AMapThatIsNoMapRefusesTheScan) {
    WriteText("0x0 + 1\n0x0 0x800 +\n0x900 0x100 -\n");
    const Listing listing = ScanVolume(image);
    EXPECT_EQ(listing.outcome, CommandOutcome::Failed);
    EXPECT_EQ(listing.boxes, std::vector<std::string>{Refusal(
                                 "is not a map (map line 3: the area does not start where the last one ended).")});
    EXPECT_TRUE(listing.rows.empty());
}

TEST_F(UnusableMapTest, AMapOfAnotherSizeRefusesTheScanAndTheRestore) {
    const std::uint64_t size = fs::file_size(image);
    RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(image), CommandOutcome::Done);
    ASSERT_FALSE(session.foundFiles().empty());
    // The map turns up between the scan and the restore.
    WriteMap(map, size + 4096, {});
    host.calls.clear();
    host.saveReply = (folder / "out").string();
    EXPECT_EQ(session.OnRestoreFile(0, image), CommandOutcome::Failed);
    const std::string refusal = Refusal("describes " + std::to_string(size + 4096) + " bytes, but the image holds " +
                                        std::to_string(size) + ".");
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{refusal});
    EXPECT_EQ(ScanVolume(image).boxes, std::vector<std::string>{refusal});
}

// A real rescue: the fixture is served by a FUSE file system whose reads fail over the file's
// bad bytes; Create rescue image makes the image and its map, and the scan of that image tells.
struct FuseCase {
    const char* label;
    const char* fixture;
    std::u16string name;
    OffsetRange bad;
};

class RescuedThroughFuseTest : public ::testing::TestWithParam<FuseCase> {
protected:
    fs::path folder = testing::TempDir("rescued-fuse");
};

TEST_P(RescuedThroughFuseTest, TheScanOfTheRescuedImageNamesTheBytesTheDiskCouldNotGive) {
    const FuseCase& c = GetParam();
    const fs::path source = testing::FixtureImage(c.fixture);
    const Restoring original = RestoreRow(source.string(), c.name, folder / "original.out");
    ASSERT_EQ(original.outcome, CommandOutcome::Done);
    const Bytes disk = ReadFile(source);
    auto at = Find(disk, std::span(original.bytes).subspan(c.bad.start, c.bad.length()));
    ASSERT_TRUE(at.has_value());

    std::string whyNot;
    std::optional<testing::FaultyMount> mount =
        testing::FaultyMount::Mount(source, {{*at, c.bad.length()}}, folder, whyNot);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    RecordingHost host;
    host.folderReply = out.string();
    RecoverySession session(host);
    ASSERT_EQ(OnCreateRescueImage(session, mount->file().string()), CommandOutcome::Done);
    const std::string image = (out / "disk_disk.img").string();
    ASSERT_TRUE(fs::exists(out / "disk_disk.map"));

    const Listing listing = ScanVolume(image);
    const FoundFile* row = listing.Row(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Unreadable(), Ranges{c.bad});
    EXPECT_LT(row->conditionPercent, 100);
    const Restoring restored = RestoreRow(image, c.name, folder / "rescued.out");
    EXPECT_EQ(restored.outcome, CommandOutcome::Failed);
    EXPECT_TRUE(restored.bytes == WithZeros(original.bytes, {c.bad}));
    EXPECT_EQ(restored.boxes, std::vector<std::string>{IncompleteBox(original.bytes.size(), c.bad)});
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RescuedThroughFuseTest,
                         ::testing::Values(FuseCase{"Ntfs", "ntfs-4k", u"fragmented.bin", {4096, 8192}},
                                           FuseCase{"Fat32", "fat32-4k-sector", u"?IG.BIN", {65536, 69632}}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace kestrova
