// IMAGE@START where the commands take a volume: the volume that starts at byte START of a
// whole-disk image, read without its partition table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "cli/cli_in_process.h"
#include "core/imaging_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The SHA-256 of every file under folder, at any depth.
std::set<std::string> HashesUnder(const fs::path& folder) {
    // Files are compared by content alone, so names and folders chosen by the restore do not
    // matter. Being a set, it holds files of equal content once.
    std::set<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) hashes.insert(testing::Sha256OfFile(entry.path()));
    return hashes;
}

TEST(CliVolumeNamesTest, TheVolumeAtAPartitionsFirstByteScansAndRestoresAsThatPartition) {
    const std::string disk = FixtureImage("disk-mbr").string();
    std::string out, err;
    // Establishes what the rest of the test builds on: partition 1 of this disk starts at byte
    // 1048576, so #1 and @1048576 name the same volume.
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", disk}, &out, &err), 0) << err;
    ASSERT_TRUE(Contains(out, "{\"number\": 1, \"volume\": " + ("\"" + disk + "#1\"") + ", \"start\": 1048576,"))
        << out;

    const std::string atByte = disk + "@1048576";
    std::string byNumber, byNumberErr, byByte, byByteErr;
    ASSERT_EQ(RunCliInProcess({"scan", disk + "#1"}, &byNumber, &byNumberErr), 0) << byNumberErr;
    ASSERT_EQ(RunCliInProcess({"scan", atByte}, &byByte, &byByteErr), 0) << byByteErr;
    // Two empty listings would be equal as well, so the comparison below needs this first.
    EXPECT_NE(byByte, "");
    EXPECT_EQ(byByte, byNumber);
    // The messages must match too, not just the rows: nothing may depend on which of the two names
    // was given.
    EXPECT_EQ(byByteErr, byNumberErr);

    const fs::path restored = testing::TempDir("cli-at-restore");
    ASSERT_EQ(RunCliInProcess({"restore", atByte, "--all", "--to", restored.string()}, &out, &err), 0) << err;
    const std::set<std::string> hashes = HashesUnder(restored);
    // Counts the entries actually checked. If the manifest had no deleted files, the loop would
    // check nothing and the test would pass without the assertion after it.
    std::size_t deleted = 0;
    for (const auto& entry : testing::ReadManifest("disk-mbr.p1")) {
        if (entry.state != "deleted") continue;
        ++deleted;
        // The set holds a hash once, so the count is 1 if some restored file has exactly these
        // bytes and 0 if none has.
        EXPECT_EQ(hashes.count(entry.sha256), 1u) << entry.path << " was not restored byte-exact";
    }
    EXPECT_GT(deleted, 0u);

    // Looked into, the volume there holds a file system and no partition table.
    ASSERT_EQ(RunCliInProcess({"partitions", atByte}, &out, &err), 0) << err;
    EXPECT_EQ(out, atByte + " holds no partition table; it is one volume (NTFS)\n");
}

TEST(CliVolumeNamesTest, CreateImageCopiesFromTheByteToTheDisksEnd) {
    const std::string disk = FixtureImage("disk-mbr").string();
    const fs::path folder = testing::TempDir("cli-at-image");
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"image", "create", disk + "@1048576", folder.string()}, &out, &err), 0) << err;
    // The start becomes part of the file name, as -at1048576.
    const fs::path image = folder / "disk_disk-mbr-at1048576.img";
    ASSERT_TRUE(fs::exists(image)) << err;
    const auto bytes = testing::FixtureBytes("disk-mbr");
    // The expected bytes run from the start to the end of the disk and not to the end of partition
    // 1, because @ gives a start and no length.
    EXPECT_EQ(testing::Sha256OfFile(image), testing::Sha256Hex({bytes.begin() + 1048576, bytes.end()}));
}

TEST(CliVolumeNamesTest, WriteImageAtAByteStaysInsideTheFile) {
    const fs::path folder = testing::TempDir("cli-at-write");
    const fs::path disk = folder / "disk.img";
    // A file of 2 MiB with the target at its middle leaves exactly 1048576 bytes to write into,
    // the number the refusal below reports.
    const auto before = testing::PatternBytes(2 * 1048576, 7);
    testing::WriteFile(disk, before);
    const fs::path image = folder / "small.img";
    const auto bytes = testing::PatternBytes(5000, 8);
    testing::WriteFile(image, bytes);
    const std::string target = disk.string() + "@1048576";
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), target}, &out, &err), 0) << err;
    // The whole file is compared, so the bytes before the start and those behind the image must be
    // unchanged. 5000 is 9 * 512 + 392, so the write ends inside a sector whose remaining 120
    // bytes have to survive.
    auto expected = before;
    std::copy(bytes.begin(), bytes.end(), expected.begin() + 1048576);
    EXPECT_EQ(testing::ReadFile(disk), expected);

    // An image longer than the bytes from START on is refused; the file neither changes nor grows.
    const auto longer = testing::PatternBytes(1048576 + 4096, 9);
    // 1048576 + 4096 = 1052672 bytes, 4096 more than there is room for.
    testing::WriteFile(image, longer);
    EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), target}, &out, &err), 1);
    EXPECT_EQ(err, "The image holds 1052672 bytes; the disk holds 1048576 bytes.\n");
    // Still the state after the first write: the refusal has to come before any byte is written,
    // as a partly copied image would show here.
    EXPECT_EQ(testing::ReadFile(disk), expected);
}

TEST(CliVolumeNamesTest, AByteTheFileDoesNotHaveIsRefusedInWords) {
    const std::string disk = FixtureImage("disk-mbr").string();
    // Read from the file itself, so the expected message stays right if the fixture changes its
    // size.
    const std::string size = std::to_string(fs::file_size(disk));
    // Larger than 32 bits can hold (4294967295), so a start cut down on its way through the
    // program would show up as another number in the message.
    const std::string pastEnd = disk + "@99999999999";
    const fs::path folder = testing::TempDir("cli-at-past-end");
    // Each command that takes a volume has to refuse with the same words, whether it would read
    // from the volume or write to it.
    const std::vector<std::vector<std::string>> commands = {
        {"scan", pastEnd},
        {"restore", pastEnd, "1", "-o", (folder / "restored").string()},
        {"image", "create", pastEnd, folder.string()},
        {"image", "write", "--yes", FixtureImage("fat12-floppy").string(), pastEnd},
    };
    for (const auto& command : commands) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(command, &out, &err), 1) << command[0];
        EXPECT_EQ(err, "The volume starts past the end of the disk: " + disk + " is " + size +
                           " bytes long, and the volume would start at byte 99999999999\n")
            << command[0] << " " << command[1];
        EXPECT_TRUE(out.empty()) << out;
    }
    // Neither restore nor image create may leave an empty or partial file behind when it refuses.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A partition number that names no volume is said in words, never as a file that is missing.
TEST(CliVolumeNamesTest, APartitionNumberThatNamesNoVolumeIsSaidInWords) {
    const std::string disk = FixtureImage("disk-ext").string();
    // The disk has partitions 1, 2 and 5 to 7, and 2 only contains the others, so it gets a
    // message of its own and is missing from the list of choices. Counting starts at 1, which
    // makes 0 a number without a partition, answered just like 9.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#2", disk + "#2 is an extended partition: it holds partitions 5-7, not a file system\n"},
        {"#9", disk + " has partitions 1 and 5-7\n"},
        {"#0", disk + " has partitions 1 and 5-7\n"},
    };
    for (const auto& [number, words] : cases) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess({"scan", disk + number}, &out, &err), 1) << number;
        EXPECT_EQ(err, words) << number;
    }
}

TEST(CliVolumeNamesTest, AByteWhereNoFileSystemStartsIsUnsupported) {
    const std::string disk = FixtureImage("disk-mbr").string();
    std::string out, err;
    // Byte 512 lies inside the disk, so the refusal is about what is found there and not about the
    // start being past the end.
    EXPECT_EQ(RunCliInProcess({"scan", disk + "@512"}, &out, &err), 1);
    EXPECT_EQ(err, "NTFS, FAT, exFAT and ext file systems are supported only\n");
}

}  // namespace
}  // namespace kestrova
