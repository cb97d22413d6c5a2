// A file system the code has never heard of, registered only through the table's entry point
// (a signature and a reader, tests/cli/toy_file_system.h): classified, read through its backup
// boot sector, found on a disk without a partition table, and listed by kestrova-cli.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "cli/toy_file_system.h"
#include "recovery/file_system_dispatch.h"
#include "support/fixtures.h"
#include "volume/boot_sector.h"
#include "volume/boot_sector_claim.h"
#include "volume/lost_volume_search.h"
#include "volume/memory_volume.h"
#include "volume/range_volume.h"

namespace kestrova {
namespace {

using testing::kToyKind;
using testing::kToySector;
using testing::RunCliInProcess;

constexpr std::uint32_t kVolumeSectors = 2048;  // 1 MiB
// Byte 1048576, the number the command-line test below spells out after the @, so the two must
// change together. The volume is 1 MiB long as well, so on the 4 MiB disk it fills bytes 1048576
// up to 2097152.
constexpr std::uint64_t kLostStart = 1u << 20;

// Order and sizes matter to the tests: GONE.TXT comes first among the deleted files, so it is row
// 1 for restore. No size is a multiple of 512, so the files take two, one and three sectors (8-9,
// 10 and 11-13), and a restored length must come from the entry, not from whole sectors.
std::vector<testing::ToyFile> ToyFiles() {
    return {{"GONE.TXT", std::vector<std::uint8_t>(700, 'g'), true},
            {"KEPT.TXT", std::vector<std::uint8_t>(300, 'k'), false},
            {"ALSO-GONE.BIN", std::vector<std::uint8_t>(1500, 'a'), true}};
}

std::vector<std::uint8_t> ToyVolume() { return testing::MakeToyVolume(kVolumeSectors, ToyFiles()); }

// The volume with its first boot sector wiped, as a damaged disk leaves it.
std::vector<std::uint8_t> ToyVolumeWithoutPrimary() {
    std::vector<std::uint8_t> volume = ToyVolume();
    // Clears sector 0 only. The directory in sector 1 and the backup boot sector in sector 2 stay,
    // and those two are what the tests of the backup rely on.
    std::fill_n(volume.begin(), kToySector, 0);
    return volume;
}

// A 4 MiB disk without a partition table holding volume from kLostStart on.
std::vector<std::uint8_t> DiskHolding(const std::vector<std::uint8_t>& volume) {
    // The vector starts out as zeros, so sector 0 holds neither a partition table nor a boot
    // sector. The copy is unchecked: volume may be at most 3 MiB long to fit behind kLostStart.
    std::vector<std::uint8_t> disk(4u << 20);
    std::copy(volume.begin(), volume.end(), disk.begin() + kLostStart);
    return disk;
}

std::string WriteImage(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const auto path = testing::TempDir("table-file-system") / name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the caller gets the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

class TableFileSystem : public ::testing::Test {
protected:
    // The commands see the toy file system because RunCliInProcess runs them in this process; a
    // kestrova-cli started as its own process would not have the registration.
    void SetUp() override { testing::RegisterToyFileSystem(); }
};

TEST_F(TableFileSystem, IsClassifiedClaimedAndNamedByItsSignature) {
    const std::vector<std::uint8_t> volume = ToyVolume();
    // The classifier gets just the head of the volume, while the claim and the size below get all
    // of it.
    const BootSectorClass classified = ClassifyBootSector(ByteView(volume).Sub(0, kVolumeHeadSize));
    EXPECT_EQ(classified.kind, kToyKind);
    EXPECT_EQ(ClaimedFileSystemKind(volume), kToyKind);
    // The boot sector says 2048 sectors; times 512 bytes that is 1048576, the length of the image.
    EXPECT_EQ(DescribedVolumeSize(volume, kToyKind), volume.size());
    EXPECT_STREQ(FileSystemKindName(kToyKind), "TOYFS");
}

TEST_F(TableFileSystem, TheCliListsItsDeletedFiles) {
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", "--json", WriteImage(ToyVolume(), "toy.img")}, &out, &err), 0) << err;
    EXPECT_NE(out.find("GONE.TXT"), std::string::npos) << out;
    EXPECT_NE(out.find("ALSO-GONE.BIN"), std::string::npos) << out;
    // KEPT.TXT is in the same directory without the deleted flag, so its absence shows that the
    // rows are the deleted entries and not the whole directory.
    EXPECT_EQ(out.find("KEPT.TXT"), std::string::npos) << out;
    EXPECT_NE(out.find("\"fileSystem\":\"TOYFS\""), std::string::npos) << out;
}

TEST_F(TableFileSystem, IsReadThroughItsBackupBootSector) {
    const std::string image = WriteImage(ToyVolumeWithoutPrimary(), "toy-no-primary.img");
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("GONE.TXT"), std::string::npos) << out;
    // Three entries, two of them deleted: the same count as with an intact first boot sector.
    EXPECT_NE(err.find("2 files found"), std::string::npos) << err;
    const std::string restored = (std::filesystem::path(image).parent_path() / "gone.txt").string();
    // Row 1 is GONE.TXT, hence the 700 bytes expected below.
    ASSERT_EQ(RunCliInProcess({"restore", "--force", image, "1", "-o", restored}, &out, &err), 0) << err;
    EXPECT_EQ(std::filesystem::file_size(restored), 700u);
}

// The reader decodes what the head describes once per opened volume: the scan opens it once, and
// a batch lays out all its rows through one more opening, however many rows there are.
TEST_F(TableFileSystem, ABatchOpensTheVolumeOnceForAllItsRows) {
    std::vector<testing::ToyFile> files;
    // Eight files of 600 bytes take two sectors each, 8 to 23, and their entries fit in the one
    // directory sector, which has room for 15.
    for (char name = 'A'; name <= 'H'; ++name)
        files.push_back({std::string(1, name) + ".BIN", std::vector<std::uint8_t>(600, std::uint8_t(name)), true});
    const std::string image = WriteImage(testing::MakeToyVolume(kVolumeSectors, files), "toy-many.img");
    const auto folder = std::filesystem::path(image).parent_path() / "many";
    // Files left by an earlier run would satisfy the size checks below even if this run restored
    // nothing.
    std::filesystem::remove_all(folder);
    // The count runs on through the whole process and other tests add to it, so only the
    // difference means anything.
    const std::size_t before = testing::ToyOpenings();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"restore", "--force", image, "--all", "--to", folder.string()}, &out, &err), 0) << err;
    EXPECT_EQ(std::filesystem::file_size(folder / "A.BIN"), 600u);
    EXPECT_EQ(std::filesystem::file_size(folder / "H.BIN"), 600u);
    EXPECT_EQ(testing::ToyOpenings() - before, 2u);
}

TEST_F(TableFileSystem, TheCliPointsAtItOnADiskWithoutATable) {
    const std::string disk = WriteImage(DiskHolding(ToyVolume()), "disk.img");
    std::string out, err;
    // The status of this run is not checked. What counts is the volume name offered in the
    // message, which the second run then takes as its argument.
    RunCliInProcess({"scan", disk}, &out, &err);
    EXPECT_NE(err.find(disk + "@1048576 (TOYFS)"), std::string::npos) << err;
    ASSERT_EQ(RunCliInProcess({"scan", disk + "@1048576"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("ALSO-GONE.BIN"), std::string::npos) << out;
}

struct LostCase {
    std::string name;
    bool primaryWiped;
    bool thorough;
    BootSectorCopy copy;
};

// Inherits SetUp, so the toy file system is registered before each parameterized case too.
class TableFileSystemLost : public TableFileSystem, public ::testing::WithParamInterface<LostCase> {};

TEST_P(TableFileSystemLost, IsFoundByTheSearch) {
    const LostCase& test = GetParam();
    MemoryVolume disk(DiskHolding(test.primaryWiped ? ToyVolumeWithoutPrimary() : ToyVolume()));
    // As the commands confirm a volume: its reader finds the structures there.
    const VolumeConfirmer confirm = [](Volume& on, std::uint64_t start, ByteView head) {
        // The range begins at the candidate's start, so the reader's sector 1 is the candidate's
        // own directory: for a start of 1048576 it reads the disk at 1049088. It runs to the end
        // of the disk, not to the size the boot sector describes.
        RangeVolume range(on, start, on.Size() - start);
        return ReaderForKind(kToyKind)->StructuresHold(range, head);
    };
    bool cancelled = false;
    const std::vector<FoundVolume> found =
        test.thorough ? ThoroughSearchLostVolumes(disk, {{0, disk.Size()}}, confirm, nullptr, cancelled)
                      : QuickSearchLostVolumes(disk, {{0, disk.Size()}}, confirm);
    // With the first boot sector intact the disk holds two copies, in sectors 0 and 2 of the
    // volume. They must lead to one volume, not two.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, kLostStart);
    EXPECT_EQ(found[0].size, kVolumeSectors * kToySector);
    EXPECT_EQ(found[0].kind, kToyKind);
    EXPECT_EQ(found[0].copy, test.copy);
}

// All four pairings of quick or thorough search with an intact or wiped first boot sector; the
// copy reported depends on the wiping alone.
INSTANTIATE_TEST_SUITE_P(Searches, TableFileSystemLost,
                         ::testing::Values(LostCase{"QuickByItsBootSector", false, false, BootSectorCopy::Primary},
                                           LostCase{"QuickByItsBackup", true, false, BootSectorCopy::Backup},
                                           LostCase{"ThoroughByItsBootSector", false, true, BootSectorCopy::Primary},
                                           LostCase{"ThoroughByItsBackup", true, true, BootSectorCopy::Backup}),
                         [](const ::testing::TestParamInfo<LostCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kestrova
