// The deep scan of a whole disk whose partition table was zeroed (disk-zeroed-table, made by
// tools/make-zeroed-table-fixture.sh): its NTFS and FAT32 volumes, found by their boot sectors,
// are left to their own scans; the disk's own carves only the stretches outside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/bytes.h"
#include "base/text.h"
#include "fat32_test_volume.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::Fat32Harness;

constexpr char kDisk[] = "disk-zeroed-table";
constexpr std::uint64_t kNtfsStart = 2048 * 512;
constexpr std::uint64_t kFatStart = 51200 * 512;

std::vector<std::string> Notes(const Fat32Harness& harness) {
    std::vector<std::string> notes;
    for (const std::string& call : harness.host.calls)
        if (call.starts_with("note: ")) notes.push_back(call.substr(6));
    return notes;
}

std::vector<std::string> RowNames(const Fat32Harness& harness) {
    std::vector<std::string> names;
    for (std::size_t row = 0; row < harness.session.foundFiles().size(); ++row)
        names.push_back(ToUtf8(harness.session.foundFiles()[row].name.str()));
    return names;
}

// The live files of both volumes are no rows of the disk's: only the file outside them is
// carved, byte-exact, and the note names the volumes to scan for the rest.
TEST(ZeroedTableDisk, TheDisksDeepScanCarvesOnlyOutsideItsVolumesAndNamesThem) {
    const std::string disk = testing::FixtureImage(kDisk).string();
    Fat32Harness harness{std::filesystem::path(disk)};
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    EXPECT_EQ(RowNames(harness), std::vector<std::string>{"F140000.PDF"});
    EXPECT_EQ(Notes(harness), std::vector<std::string>{"2 volumes were found on this disk: scan " + disk + "@" +
                                                       std::to_string(kNtfsStart) + " and " + disk + "@" +
                                                       std::to_string(kFatStart) + " for their files"});
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kDisk)) {
        if (entry.state != "outside") continue;
        ASSERT_EQ(harness.Restore(0), CommandOutcome::Done);
        EXPECT_EQ(testing::Sha256Hex(harness.output.bytes()), entry.sha256);
    }
}

// A volume whose own scan is refused (the FAT32's two FATs lost their media entries) is no
// volume to scan: its bytes are carved with the disk's, its live files among them.
TEST(ZeroedTableDisk, AVolumeWhoseScanIsRefusedIsCarvedAsPartOfTheDisk) {
    const std::filesystem::path damaged = testing::TempDir("zeroed-table") / "damaged.img";
    std::filesystem::copy_file(testing::FixtureImage(kDisk), damaged);
    {
        std::fstream image(damaged, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<std::uint8_t> boot(512);
        image.seekg(static_cast<std::streamoff>(kFatStart));
        image.read(reinterpret_cast<char*>(boot.data()), static_cast<std::streamsize>(boot.size()));
        const ByteView sector(boot);
        const std::uint64_t reserved = sector.Le16(14);
        const std::uint64_t fatSectors = sector.Le32(36);
        const std::vector<char> zeros(512, 0);
        for (std::uint64_t fat = 0; fat < sector.Le8(16); ++fat) {
            image.seekp(static_cast<std::streamoff>(kFatStart + (reserved + fat * fatSectors) * 512));
            image.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
    }
    Fat32Harness harness(damaged);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    std::size_t fatFiles = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kDisk))
        if (entry.path.starts_with("fat32:")) ++fatFiles;
    EXPECT_EQ(harness.session.foundFiles().size(), fatFiles + 1) << ::testing::PrintToString(RowNames(harness));
    EXPECT_EQ(Notes(harness), std::vector<std::string>{"1 volume was found on this disk: scan " + damaged.string() +
                                                       "@" + std::to_string(kNtfsStart) + " for its files"});
}

// A file in the last stretch of a volume is that volume's to find, however far into the disk the
// volume ends: the disk's own carving leaves out every byte of each volume.
TEST(ZeroedTableDisk, AFileNearAVolumesEndIsNoRowOfTheDisks) {
    const std::filesystem::path planted = testing::TempDir("zeroed-table") / "planted.img";
    std::filesystem::copy_file(testing::FixtureImage(kDisk), planted);
    {
        std::fstream image(planted, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> pdf(4001);
        image.seekg(71680000);
        image.read(pdf.data(), static_cast<std::streamsize>(pdf.size()));
        std::vector<std::uint8_t> boot(512);
        image.seekg(static_cast<std::streamoff>(kFatStart));
        image.read(reinterpret_cast<char*>(boot.data()), static_cast<std::streamsize>(boot.size()));
        const std::uint64_t fatEnd = kFatStart + ByteView(boot).Le32(32) * 512;
        image.seekp(static_cast<std::streamoff>(fatEnd - 64 * 1024));
        image.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    }
    Fat32Harness harness(planted);
    ASSERT_EQ(harness.DeepScan(), CommandOutcome::Done);
    EXPECT_EQ(RowNames(harness), std::vector<std::string>{"F140000.PDF"});
}

}  // namespace
}  // namespace kestrova
