// Volumes whose first sector or first MFT records are gone, as a failing stick or a stray write
// leaves them: each is the fixture made by the real tools, damaged here by plain file writes.
// Every file the undamaged volume restores, the damaged one restores too, with its name and
// byte for byte, read through the file system's own copies; and the damaged image is never
// written to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;
using testing::Sha256OfFile;
namespace fs = std::filesystem;

constexpr char kBackupNote[] =
    "note: The volume's boot sector is damaged; it was read through its backup boot sector\n";
constexpr char kMirrorNote[] = "note: The MFT's first records are damaged; their copy in $MFTMirr was read instead\n";

std::uint64_t ReadLe(const std::string& image, std::uint64_t offset, int width) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(in.get())} << (8 * i);
    return value;
}

void WriteAt(const std::string& image, std::uint64_t offset, const std::vector<char>& bytes) {
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ZeroAt(const std::string& image, std::uint64_t offset, std::uint64_t length) {
    WriteAt(image, offset, std::vector<char>(length, 0));
}

void PutLe(const std::string& image, std::uint64_t offset, std::uint64_t value, int width) {
    std::vector<char> bytes(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    WriteAt(image, offset, bytes);
}

// The NTFS boot sector's cluster size and the byte offsets of its MFT and $MFTMirr.
struct NtfsPlaces {
    std::uint64_t clusterSize, mft, mirror;
};
NtfsPlaces NtfsPlacesOf(const std::string& image) {
    const std::uint64_t clusterSize = ReadLe(image, 11, 2) * ReadLe(image, 13, 1);
    return {clusterSize, ReadLe(image, 48, 8) * clusterSize, ReadLe(image, 56, 8) * clusterSize};
}

// Records 0 to 3 of the MFT (4 KiB at most: four 1 KiB records, or the first of 4 KiB ones
// and the record after it on 4 KiB-sector volumes).
void ZeroFirstMftRecords(const std::string& image) { ZeroAt(image, NtfsPlacesOf(image).mft, 4096); }

struct DamageCase {
    std::string name;
    std::string fixture;
    std::function<void(const std::string&)> damage;
    const char* note;
};

void PrintTo(const DamageCase& test, std::ostream* out) { *out << test.name; }

const std::vector<DamageCase> kDamageCases = {
    {"NtfsFirstSectorZeroed", "ntfs-features", [](const std::string& image) { ZeroAt(image, 0, 512); }, kBackupNote},
    {"Ntfs4kSectorsFirstSectorZeroed", "ntfs-4ksec", [](const std::string& image) { ZeroAt(image, 0, 4096); },
     kBackupNote},
    // The primary names another MFT cluster: both boot sectors parse, the backup's MFT is there.
    {"NtfsPrimaryNamesAWrongMft", "ntfs-features", [](const std::string& image) { PutLe(image, 48, 7, 8); },
     kBackupNote},
    {"Fat32FirstSectorZeroed", "fat32-tree", [](const std::string& image) { ZeroAt(image, 0, 512); }, kBackupNote},
    {"Fat32_4kSectorsFirstSectorZeroed", "fat32-4k-sector", [](const std::string& image) { ZeroAt(image, 0, 4096); },
     kBackupNote},
    // The primary's reserved-sector count puts the FAT on the FSInfo sector: no FAT there.
    {"Fat32PrimaryNamesNoFat", "fat32-tree", [](const std::string& image) { PutLe(image, 14, 1, 2); }, kBackupNote},
    {"ExfatFirstSectorZeroed", "exfat-card", [](const std::string& image) { ZeroAt(image, 0, 512); }, kBackupNote},
    // The main boot region's checksum no longer holds (a byte of an extended boot sector).
    {"ExfatMainChecksumWrong", "exfat-card", [](const std::string& image) { PutLe(image, 512 + 100, 0x5a, 1); },
     kBackupNote},
    {"NtfsMftRecordsZeroed", "ntfs-features", ZeroFirstMftRecords, kMirrorNote},
    {"Ntfs4kMftRecordsZeroed", "ntfs-4ksec", ZeroFirstMftRecords, kMirrorNote},
    // A write torn by a power cut: record 0's first stride no longer ends in its sequence number.
    {"NtfsRecordZeroTorn", "ntfs-features",
     [](const std::string& image) { PutLe(image, NtfsPlacesOf(image).mft + 510, 0xdead, 2); }, kMirrorNote},
};

// Every regular file under root, by its path below root, with its SHA-256.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = Sha256OfFile(entry.path());
    return tree;
}

std::string DamagedCopy(const DamageCase& test) {
    const fs::path copy = testing::TempDir("damaged") / (test.name + ".img");
    fs::copy_file(FixtureImage(test.fixture), copy);
    test.damage(copy.string());
    return copy.string();
}

class DamagedVolumeTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedVolumeTest, RestoresEveryFileTheUndamagedVolumeRestores) {
    const DamageCase& test = GetParam();
    const std::string damaged = DamagedCopy(test);
    const std::string before = Sha256OfFile(damaged);
    std::string out, err;

    const fs::path expected = testing::TempDir("undamaged-restore");
    // A fixture whose rows include a file reused since (below 100%) ends with 1 either way.
    const int undamagedExit = RunCliInProcess(
        {"restore", FixtureImage(test.fixture).string(), "--all", "--to", expected.string()}, &out, &err);
    ASSERT_TRUE(undamagedExit == 0 || err.find(" 0 failed") != std::string::npos) << err;
    EXPECT_EQ(err.find("note:"), std::string::npos) << err;
    const fs::path restored = testing::TempDir("damaged-restore");
    ASSERT_EQ(RunCliInProcess({"restore", damaged, "--all", "--to", restored.string()}, &out, &err), undamagedExit)
        << err;
    EXPECT_TRUE(err.starts_with(test.note)) << err;
    const auto expectedTree = TreeOf(expected);
    EXPECT_FALSE(expectedTree.empty());
    EXPECT_EQ(TreeOf(restored), expectedTree);

    // The scan tells it in every output mode, and the deep scan reads the same way.
    for (const char* mode : {"--json", "--deep"}) {
        ASSERT_EQ(RunCliInProcess({"scan", mode, damaged}, &out, &err), 0) << err;
        EXPECT_TRUE(err.starts_with(test.note)) << mode << "\n" << err;
        EXPECT_EQ(err.find("note:", 1), std::string::npos) << mode << "\n" << err;
    }
    EXPECT_EQ(Sha256OfFile(damaged), before) << "the damaged volume was written to";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedVolumeTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

// With the MFT's records and their mirror both gone there is nothing to read the MFT by.
TEST(DamagedVolume, AnMftWithoutRecordZeroOrItsMirrorCantBeRead) {
    const fs::path copy = testing::TempDir("damaged") / "no-mirror.img";
    fs::copy_file(FixtureImage("ntfs-features"), copy);
    ZeroFirstMftRecords(copy.string());
    ZeroAt(copy.string(), NtfsPlacesOf(copy.string()).mirror, 4096);
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", copy.string()}, &out, &err), 1);
    EXPECT_NE(err.find("Can't read MFT"), std::string::npos) << err;
    EXPECT_EQ(err.find("note:"), std::string::npos) << err;
}

// partitions names the file system read through the backup copy.
TEST(DamagedVolume, PartitionsNamesTheFileSystemOfTheBackup) {
    const fs::path copy = testing::TempDir("damaged") / "partitions.img";
    fs::copy_file(FixtureImage("exfat-card"), copy);
    ZeroAt(copy.string(), 0, 512);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", copy.string()}, &out, &err), 0) << err;
    EXPECT_EQ(out,
              copy.string() + " holds no partition table; it is one volume (exFAT, through its backup boot sector)\n");
}

// A first sector zeroed on a volume whose backup is gone too stays refused in the usual words.
TEST(DamagedVolume, AVolumeWithoutAnyBootSectorIsRefused) {
    const fs::path copy = testing::TempDir("damaged") / "no-backup.img";
    fs::copy_file(FixtureImage("fat32-tree"), copy);
    ZeroAt(copy.string(), 0, 512);
    ZeroAt(copy.string(), 6 * 512, 512);
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", copy.string()}, &out, &err), 1);
    EXPECT_NE(err.find("NTFS, FAT, exFAT and ext file systems are supported only"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrova
