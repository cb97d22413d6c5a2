// Whole-disk images whose partition table was wiped or lost an entry: `partitions` finds the
// volumes where they start and names them disk.img@START, and every deleted file restores
// through that name as through the table's own entry before the damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;
using testing::Sha256OfFile;
namespace fs = std::filesystem;

// disk-mbr, as tools/make-partition-fixtures.sh lays it out: NTFS from sector 2048 (49152
// sectors), FAT32 from sector 51200 (73728 sectors), in 80 MiB.
constexpr std::uint64_t kNtfsStart = 2048 * 512;
constexpr std::uint64_t kFat32Start = 51200 * 512;

void ZeroAt(const std::string& image, std::uint64_t offset, std::uint64_t length) {
    std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    const std::vector<char> zeros(length, 0);
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

std::string DamagedDisk(const std::string& name, std::uint64_t offset, std::uint64_t length) {
    const fs::path copy = testing::TempDir("lost-partitions") / (name + ".img");
    fs::copy_file(FixtureImage("disk-mbr"), copy);
    ZeroAt(copy.string(), offset, length);
    return copy.string();
}

// The whole MBR sector, or the second of its four 16-byte entries (at 446 + 16).
std::string DiskWithoutTable() { return DamagedDisk("no-table", 0, 512); }
std::string DiskWithoutSecondEntry() { return DamagedDisk("no-second-entry", 446 + 16, 16); }

std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = Sha256OfFile(entry.path());
    return tree;
}

std::map<std::string, std::string> RestoreAll(const std::string& volume) {
    const fs::path to = testing::TempDir("lost-restore");
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"restore", volume, "--all", "--to", to.string()}, &out, &err), 0) << volume << "\n"
                                                                                                 << err;
    return TreeOf(to);
}

bool HasLine(const std::string& out, const std::vector<std::string>& cells) {
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t end = out.find('\n', from);
        const std::string line = out.substr(from, end - from);
        std::size_t at = 0;
        bool all = true;
        for (const std::string& cell : cells) {
            const std::size_t found = line.find(cell, at);
            if (found == std::string::npos) {
                all = false;
                break;
            }
            at = found + cell.size();
        }
        if (all) return true;
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return false;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(LostPartitions, AWipedTableListsBothVolumesByTheirStart) {
    const std::string disk = DiskWithoutTable();
    for (const char* search : {"", "--search"}) {
        std::vector<std::string> arguments{"partitions", disk};
        if (*search != '\0') arguments.push_back(search);
        std::string out, err;
        ASSERT_EQ(RunCliInProcess(arguments, &out, &err), 0) << err;
        EXPECT_TRUE(out.starts_with(disk + " holds no partition table; volumes found on it:\n")) << out;
        EXPECT_TRUE(HasLine(out, {"-", disk + "@1048576", "1048576", "25165824", "(no table entry)", "NTFS"})) << out;
        EXPECT_TRUE(HasLine(out, {"-", disk + "@26214400", "26214400", "37748736", "(no table entry)", "FAT32"}))
            << out;
        // Each once, though each has a backup boot sector too; nothing inside them.
        EXPECT_EQ(Count(out, disk + "@"), 2u) << search << "\n" << out;
    }
}

TEST(LostPartitions, ARemovedEntryIsFoundInTheGapAfterTheTablesPartitions) {
    const std::string disk = DiskWithoutSecondEntry();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", disk}, &out, &err), 0) << err;
    EXPECT_NE(out.find("{\"number\": 1, \"volume\": \"" + disk + "#1\""), std::string::npos) << out;
    EXPECT_NE(out.find("{\"number\": null, \"volume\": \"" + disk +
                       "@26214400\", \"start\": 26214400, \"size\": "
                       "37748736, \"type\": \"(no table entry)\", \"fileSystem\": \"FAT32\"}"),
              std::string::npos)
        << out;
    EXPECT_EQ(Count(out, disk + "@"), 1u) << out;
}

// A scan of the wiped disk itself points at the volumes found on it.
TEST(LostPartitions, ScanningAWipedDiskPointsAtTheVolumesFound) {
    const std::string disk = DiskWithoutTable();
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", disk}, &out, &err), 1);
    EXPECT_NE(err.find("NTFS, FAT, exFAT and ext file systems are supported only\n" + disk +
                       " holds no partition table, but volumes were found on it; scan one of them:\n  " + disk +
                       "@1048576 (NTFS)\n  " + disk + "@26214400 (FAT32)\n"),
              std::string::npos)
        << err;
}

// Every deleted file restores through disk.img@START with its name, as through #N before.
TEST(LostPartitions, FoundVolumesRestoreAsTheTablesEntriesDid) {
    const std::string original = FixtureImage("disk-mbr").string();
    const std::string wiped = DiskWithoutTable();
    const std::string before = Sha256OfFile(wiped);
    for (const auto& [number, start] : {std::pair{1, kNtfsStart}, std::pair{2, kFat32Start}}) {
        const auto expected = RestoreAll(original + "#" + std::to_string(number));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(RestoreAll(wiped + "@" + std::to_string(start)), expected) << number;
    }
    EXPECT_EQ(RestoreAll(DiskWithoutSecondEntry() + "@" + std::to_string(kFat32Start)), RestoreAll(original + "#2"));
    EXPECT_EQ(Sha256OfFile(wiped), before) << "the disk was written to";
}

// A volume that starts at no boundary a partitioning tool uses is found only by the thorough
// search; a disk whose table names all its volumes lists nothing more.
TEST(LostPartitions, TheThoroughSearchFindsAVolumeOffTheBoundaries) {
    const fs::path disk = testing::TempDir("lost-partitions") / "odd-start.img";
    fs::copy_file(FixtureImage("disk-mbr"), disk);
    const std::vector<std::uint8_t> floppy = testing::FixtureBytes("fat12-floppy");
    constexpr std::uint64_t kOddStart = 70 * 1048576 + 3 * 512;
    {
        std::fstream file(disk, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(kOddStart));
        file.write(reinterpret_cast<const char*>(floppy.data()), static_cast<std::streamsize>(floppy.size()));
    }
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", disk.string()}, &out, &err), 0) << err;
    EXPECT_EQ(out.find("(no table entry)"), std::string::npos) << out;
    ASSERT_EQ(RunCliInProcess({"partitions", "--search", disk.string()}, &out, &err), 0) << err;
    EXPECT_TRUE(HasLine(out, {"-", disk.string() + "@" + std::to_string(kOddStart), "(no table entry)", "FAT12"}))
        << out;
    EXPECT_EQ(Count(out, "(no table entry)"), 1u) << out;

    ASSERT_EQ(RunCliInProcess({"partitions", "--search", FixtureImage("disk-ext").string()}, &out, &err), 0) << err;
    EXPECT_EQ(out.find("(no table entry)"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrova
