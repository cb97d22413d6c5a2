// kestrova-cli partitions IMAGE, and IMAGE#N where a command takes a volume.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;
using testing::TempDir;

// Used where a fragment of the output matters and its surroundings may change; the tests that fix
// a whole message compare with EXPECT_EQ instead.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliPartitionsTest, ListsEveryPartitionWithItsVolumePath) {
    std::string disk = FixtureImage("disk-ext").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", disk}, &out, &err), 0) << err;
    // The megabytes are decimal and rounded down: 78643200 bytes give 78. The extended partition
    // has "-" for a volume because it only holds the logical ones, which are numbered from 5.
    // Partition 5 starts 1048576 bytes into it, at 22020096 + 1048576 = 23068672.
    EXPECT_TRUE(Contains(out, disk + ": MBR partition table, 512-byte sectors")) << out;
    // number, volume, start, size in bytes and in MB, type, file system
    const std::vector<std::vector<std::string>> lines = {
        {"1", disk + "#1", "1048576", "20971520", "20", "0x07 HPFS/NTFS/exFAT", "NTFS"},
        {"2", "-", "22020096", "78643200", "78", "0x05 Extended", "(extended)"},
        {"5", disk + "#5", "23068672", "37748736", "37", "0x0c W95 FAT32 (LBA)", "FAT32"},
        {"6", disk + "#6", "61865984", "20971520", "20", "0x07 HPFS/NTFS/exFAT", "NTFS"},
        {"7", disk + "#7", "83886080", "4194304", "4", "0x83 Linux", "other"},
    };
    for (const auto& cells : lines) {
        // The newline before and the space after tie the number to the start of a row, so that a
        // digit inside a size or path can't match. The heading line comes first, which gives even
        // the first row a newline before it.
        std::size_t at = out.find("\n" + cells[0] + " ");
        ASSERT_NE(at, std::string::npos) << cells[0] << "\n" << out;
        std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        // Each search starts behind the previous cell. Without that, the "20" of the megabyte
        // column would already be found inside "20971520".
        std::size_t from = 0;
        for (const std::string& cell : cells) {  // the cells in this order
            std::size_t found = line.find(cell, from);
            ASSERT_NE(found, std::string::npos) << cell << " in " << line;
            from = found + cell.size();
        }
    }
    EXPECT_TRUE(err.empty()) << err;
}

// An image of a disk of 4096-byte sectors: its MBR is listed in them, logical partitions too,
// and a note says why.
TEST(CliPartitionsTest, ADiskOf4096ByteSectorsIsListedInThemWithANote) {
    std::string disk = FixtureImage("disk-4k-mbr").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", disk}, &out, &err), 0) << err;
    // Partition 1 starts at byte 1048576, which is sector 256 when sectors have 4096 bytes. Taken
    // as a 512-byte sector number, 256 would lead to byte 131072 instead.
    EXPECT_TRUE(Contains(out, disk + ": MBR partition table, 4096-byte sectors")) << out;
    // number, volume, start and size in bytes, type, file system
    const std::vector<std::vector<std::string>> lines = {
        {"1", disk + "#1", "1048576", "9437184", "0x07 HPFS/NTFS/exFAT", "NTFS"},
        {"2", "-", "10485760", "31457280", "0x05 Extended", "(extended)"},
        {"5", disk + "#5", "11534336", "16777216", "0x06 FAT16", "FAT16"},
        {"6", disk + "#6", "29360128", "8388608", "0x83 Linux", "other"},
    };
    // The rows are matched as in the test above, but the megabyte column is left out of the cells:
    // text between two cells is skipped, so not every column has to be named.
    for (const auto& cells : lines) {
        std::size_t at = out.find("\n" + cells[0] + " ");
        ASSERT_NE(at, std::string::npos) << cells[0] << "\n" << out;
        std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        std::size_t from = 0;
        for (const std::string& cell : cells) {
            std::size_t found = line.find(cell, from);
            ASSERT_NE(found, std::string::npos) << cell << " in " << line;
            from = found + cell.size();
        }
    }
    // The whole of stderr is compared, so the note must appear once and with nothing else beside
    // it.
    EXPECT_EQ(err,
              "note: the table counts in 4096-byte sectors: its entries lead to the boot sectors their types name only "
              "when read so\n");
}

TEST(CliPartitionsTest, AVolumeImageNamesItsFileSystem) {
    const std::pair<const char*, const char*> cases[] = {
        {"exfat-card", "exFAT"}, {"fat16-card", "FAT16"}, {"fat12-floppy", "FAT12"}, {"fat32-tree", "FAT32"}};
    for (const auto& [image, kind] : cases) {
        std::string volume = FixtureImage(image).string();
        std::string out, err;
        ASSERT_EQ(RunCliInProcess({"partitions", volume}, &out, &err), 0) << err;
        // An image without a table is no error: the status is 0 and this one sentence is the
        // entire output, with the file system named down to the FAT width.
        EXPECT_EQ(out, volume + " holds no partition table; it is one volume (" + kind + ")\n");
    }
}

TEST(CliPartitionsTest, JsonForScripts) {
    std::string disk = FixtureImage("disk-gpt").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"partitions", "--json", disk}, &out, &err), 0) << err;
    // The type text carries the partition's name in quotes, which JSON has to escape, hence the
    // backslashes doubled in the literal. Numbers stay unquoted, and the spaces after colons and
    // commas are part of the match.
    EXPECT_TRUE(Contains(out, "{\"number\": 2, \"volume\": \"" + disk +
                                  "#2\", \"start\": 22020096, \"size\": "
                                  "37748736, \"type\": \"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 Microsoft basic data "
                                  "\\\"USB stick\\\"\", \"fileSystem\": \"FAT32\"}"))
        << out;
    EXPECT_TRUE(Contains(out, "0FC63DAF-8483-4772-8E79-3D69D8477DE4 Linux filesystem")) << out;
}

TEST(CliPartitionsTest, DamageAndMissingTablesAreSaidPlainly) {
    std::filesystem::path dir = TempDir("cli-partitions");
    // A protective MBR with no GPT behind it.
    std::string damaged = (dir / "damaged.img").string();
    std::vector<char> bytes(1 << 20);
    // Offset 446 is the first MBR entry, where byte 4 is the type, bytes 8 to 11 the first sector
    // and bytes 12 to 15 the sector count, both little-endian. Type 0xEE marks a protective entry,
    // here from sector 1, and that sector is all zeros, so no GPT header is found. The bytes 0x55
    // 0xAA at 510 make the sector count as an MBR.
    bytes[446 + 4] = static_cast<char>(0xEE);
    bytes[446 + 8] = 1;
    bytes[446 + 12] = static_cast<char>(0xFF);
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the command reads it.
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"partitions", damaged}, &out, &err), 1);
    EXPECT_TRUE(Contains(err, "the protective MBR announces a GPT, but there is no GPT header")) << err;
    EXPECT_TRUE(Contains(err, "Structure needs cleaning")) << err;

    // Zeros without the 0x55 0xAA signature are not a damaged table but no table at all, so this
    // succeeds where the image above fails.
    std::string plain = (dir / "plain.img").string();
    std::ofstream(plain, std::ios::binary) << std::string(4096, '\0');
    EXPECT_EQ(RunCliInProcess({"partitions", plain}, &out, &err), 0);
    EXPECT_TRUE(Contains(out, "holds no partition table; it is one volume (other)")) << out;

    EXPECT_EQ(RunCliInProcess({"partitions", (dir / "missing.img").string()}, &out, &err), 1);
    EXPECT_TRUE(Contains(err, "No such file or directory")) << err;
}

TEST(CliPartitionsTest, TablesWithNotesStillList) {
    std::string path = (TempDir("cli-partitions") / "cut.img").string();
    std::vector<char> bytes(1 << 20);  // 2048 sectors; the entry claims 4000 from sector 100
    bytes[446 + 4] = static_cast<char>(0x83);
    bytes[446 + 8] = 100;
    // The count is split into little-endian bytes: 4000 is 0x0FA0, so 0xA0 goes first and 0x0F
    // after it.
    bytes[446 + 12] = static_cast<char>(4000 & 0xFF);
    bytes[446 + 13] = static_cast<char>(4000 >> 8);
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"partitions", path}, &out, &err), 0) << err;
    EXPECT_TRUE(Contains(out, path + "#1")) << out;
    // The listed size is cut at the end of the disk: of the claimed 4000 sectors, 2048 - 100 =
    // 1948 remain, which is 997376 bytes. The overrun is only a note on stderr and the status
    // stays 0.
    EXPECT_TRUE(Contains(out, std::to_string((2048 - 100) * 512))) << out;
    EXPECT_TRUE(Contains(err, "note: partition 1 runs past the disk's end")) << err;
}

TEST(CliPartitionsTest, AnUnknownPartitionNumberCannotBeOpened) {
    std::string out, err;
    // A partition number the table does not have ends with status 1, and the message lists the
    // numbers that exist, naming the disk without the #3.
    EXPECT_EQ(RunCliInProcess({"scan", FixtureImage("disk-mbr").string() + "#3"}, &out, &err), 1);
    EXPECT_EQ(err, FixtureImage("disk-mbr").string() + " has partitions 1 and 2\n");
}

}  // namespace
}  // namespace kestrova
