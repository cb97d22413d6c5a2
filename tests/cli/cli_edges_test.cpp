// kestrova-cli at the edges: exit statuses scripts can trust, names that cannot drive the
// terminal, outputs that never follow planted links, standard output as a restore's file,
// volumes that are neither disks nor image files, and Write image into one partition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "cli_host.h"
#include "core/fat32_test_volume.h"
#include "core/imaging_test_support.h"
#include "core/ntfs_test_volume.h"
#include "scan_sink.h"
#include "support/fixtures.h"
#include "volume/partition_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::RunCliInProcess;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CliExitStatus, UsageErrorsExitWithTwoAndSayWhatWasWrong) {
    const std::string image = testing::FixtureImage("ntfs-4k").string();
    const std::string out = (testing::TempDir("cli-usage") / "x").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {{"frobnicate"},
         "Unknown subcommand 'frobnicate' for kestrova-cli; it has: scan, restore, disks, image, "
         "partitions.\n"},
        {{"image", "frobnicate", "a", "b"},
         "Unknown subcommand 'frobnicate' for kestrova-cli image; it has: create, "
         "write, verify.\n"},
        {{"scan"}, "VOLUME is required"},
        {{"scan", image, "--bogus"}, "--bogus"},
        {{"restore", image, "0", "-o", out}, "ROW"},
        {{"restore", image, "three", "-o", out}, "ROW"},
        {{"restore", image, "999", "-o", out}, "There is no row 999: the scan has 21 rows\n"},
        {{"restore", image, "--rows", "3,22", "--to", out}, "There is no row 22: the scan has 21 rows\n"},
        {{"restore", image, "--rows", "3-", "--to", out}, "--rows takes row numbers and ranges such as 3,7-9\n"},
        {{"restore", image, "--all", "--to", "-"}, "--to takes a folder; standard output takes one file (ROW -o -)\n"},
        {{"restore", image}, "give ROW, --id or --path with -o OUTPUT, or --all/--rows with --to FOLDER"},
    };
    for (const Case& c : cases) {
        std::string stdoutText, err;
        EXPECT_EQ(RunCliInProcess(c.arguments, &stdoutText, &err), 2) << c.arguments[0] << " " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << "said: " << err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The program itself, started as a script starts it, ends with the status its command answered.
TEST(CliExitStatus, TheProgramExitsWithItsCommandsStatus) {
    const std::string image = testing::FixtureImage("fat32-32k-cluster").string();
    const fs::path dir = testing::TempDir("cli-process");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"Scanned", {"scan", image}, 0},
        {"Restored", {"restore", image, "2", "-o", (dir / "small.txt").string()}, 0},
        {"MissingVolume", {"scan", (dir / "missing.img").string()}, 1},
        {"RowPastTheEnd", {"restore", image, "6", "-o", (dir / "none").string()}, 2},
    };
    for (const Case& c : cases) {
        std::string out, err;
        EXPECT_EQ(testing::RunCliProcess(c.arguments, &out, &err), c.status) << c.name << ": " << err;
    }
    EXPECT_EQ(fs::file_size(dir / "small.txt"), 1000u);
}

// Ctrl-C while a restore's scan runs: the scan stops, nothing is written, and the status is
// the shell's for SIGINT.
TEST(CliExitStatus, CtrlCDuringARestoresScanExitsWith130) {
    const std::string image = testing::FixtureImage("fat32-32k-cluster").string();
    const fs::path dir = testing::TempDir("cli-interrupt");
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"restore", image, "2", "-o", (dir / "one").string()},
          std::vector<std::string>{"restore", image, "--all", "--to", (dir / "all").string()}}) {
        cli::InstallInterruptHandler();
        std::raise(SIGINT);  // pressed before the scan's first look
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(arguments, &out, &err), 130) << err;
        EXPECT_EQ(err, "");
        EXPECT_FALSE(cli::InterruptRequested());
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(CliExitStatus, HelpDocumentsTheStatusesAndTheEscapes) {
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"--help"}, &out, &err), 0);
    EXPECT_NE(out.find("Exit status: 0 success; 1 a failure that was shown"), std::string::npos) << out;
    EXPECT_NE(out.find("130 cancelled with Ctrl-C"), std::string::npos) << out;
    EXPECT_NE(out.find("\\xHH"), std::string::npos) << out;
}

// A volume whose scan warns (the MFT's first run lies beyond its end) but whose listed rows
// restore whole: the restore succeeds, with the scan's warning on stderr, by ROW and by --rows.
TEST(CliExitStatus, ScanWarningsDoNotFailARestoreThatIsWhole) {
    testing::TestNtfsVolume layout(512, 8, 1024, 16);
    layout.SetMftRuns({{1 << 20, 2}, {10, 2}}, 16 * 1024);
    for (std::size_t i = 0; i < 8; ++i) {
        const std::u16string name = u"s" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        layout.PutBytes(10 * 4096 + i * 1024, testing::DeletedFileRecord(
                                                  name, testing::ResidentAttribute(0x80, testing::Bytes(10 + i, 'a'))));
    }
    const fs::path folder = testing::TempDir("cli-warned");
    const fs::path volume = folder / "warned.img";
    testing::WriteFile(volume, layout.Volume().bytes());
    const std::string warning = std::string(std::strerror(EINVAL)) + "\nCan't set file pointer\n";

    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"restore", volume.string(), "3", "-o", (folder / "row3").string()}, &out, &err), 0);
    EXPECT_EQ(err, warning);
    EXPECT_EQ(Text(folder / "row3"), std::string(12, 'a'));

    fs::create_directory(folder / "batch");
    EXPECT_EQ(
        RunCliInProcess({"restore", volume.string(), "--rows", "1-2", "--to", (folder / "batch").string()}, &out, &err),
        0);
    EXPECT_EQ(err, warning + "2 files restored, 0 restored possibly overwritten, 0 skipped, 0 failed\n");
}

// A FAT32 volume with one deleted file whose long name holds ESC ] 2 ; ... BEL (a terminal's
// "set title" sequence) and a newline.
std::vector<std::uint8_t> VolumeWithHostileName(const std::u16string& longName, std::uint32_t firstCluster = 3,
                                                std::uint32_t size = 5) {
    testing::CraftedFat32 volume;
    const std::string shortName = "EVIL~1  TXT";
    std::array<std::uint8_t, 11> shortBytes{};
    std::copy(shortName.begin(), shortName.end(), shortBytes.begin());
    std::uint8_t checksum = 0;
    for (std::uint8_t byte : shortBytes)
        checksum = static_cast<std::uint8_t>(((checksum & 1) << 7) + (checksum >> 1) + byte);
    // The long name's parts, last part first, each 13 UCS-2 units: 5 at offset 1, 6 at 14,
    // 2 at 28; the name ends with 0x0000 and the rest of its part is 0xFFFF.
    constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::size_t parts = (longName.size() + 1 + 12) / 13;
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t ordinal = parts - part;  // stored from the last part down to the first
        std::vector<std::uint8_t> entry(32, 0);
        entry[0] = 0xE5;  // deleted
        entry[11] = 0x0F;
        entry[13] = checksum;
        for (std::size_t k = 0; k < 13; ++k) {
            const std::size_t at = (ordinal - 1) * 13 + k;
            const std::uint16_t unit = at < longName.size() ? longName[at] : at == longName.size() ? 0 : 0xFFFF;
            entry[kOffsets[k]] = static_cast<std::uint8_t>(unit & 0xFF);
            entry[kOffsets[k] + 1] = static_cast<std::uint8_t>(unit >> 8);
        }
        std::copy(entry.begin(), entry.end(),
                  volume.bytes.begin() + static_cast<std::ptrdiff_t>(volume.EntryPosition(2, part)));
    }
    volume.Put(2, parts, testing::FileEntry(testing::Deleted(shortName), firstCluster, size));
    volume.FillData(3, 5);
    return volume.bytes;
}

TEST(CliTerminal, ControlCharactersInNamesAreShownAsEscapes) {
    const std::u16string name = u"evil\x1b]2;PWN\x07\nname\x9b.txt\\";
    const fs::path folder = testing::TempDir("cli-hostile");
    const fs::path volume = folder / "hostile.img";
    testing::WriteFile(volume, VolumeWithHostileName(name));
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", volume.string()}, &out, &err), 0) << err;
    EXPECT_EQ(out, "1\t?VIL~1.TXT\t5 \t2010.11.29 16:20:38\t/\tevil\\x1b]2;PWN\\x07\\x0aname\\u009b.txt\\\\\t100%\n");
    EXPECT_EQ(err, "1 file found\n");
    // JSON keeps the name itself, escaped by JSON's own rules.
    ASSERT_EQ(RunCliInProcess({"scan", volume.string(), "--json"}, &out, &err), 0) << err;
    EXPECT_NE(out.find(R"("longName":"evil\u001b]2;PWN\u0007\u000aname)"), std::string::npos) << out;

    // A batch restore's summary names each failed file: here the file's size reaches past the
    // volume's last cluster, so its restore can't give it whole.
    testing::WriteFile(volume, VolumeWithHostileName(name, 62, 4096));
    fs::create_directory(folder / "to");
    EXPECT_EQ(RunCliInProcess({"restore", volume.string(), "--all", "--to", (folder / "to").string()}, &out, &err), 1);
    EXPECT_TRUE(
        err.starts_with("0 files restored, 0 restored possibly overwritten, 0 skipped, 1 "
                        "failed\n/evil\\x1b]2;PWN\\x07\\x0aname\\u009b.txt\\\\: Only "))
        << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
}

// A note about the whole volume is a line of its own on stderr, whatever the output mode, with
// control characters shown as escapes; it is no failure.
TEST(CliTerminal, ANoteIsALineOnStandardErrorAndNoFailure) {
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    cli::CliHost host(err);
    host.ShowNote(u"The copy at \x1b[2J was read");
    std::rewind(err);
    std::array<char, 256> line{};
    ASSERT_NE(std::fgets(line.data(), static_cast<int>(line.size()), err), nullptr);
    EXPECT_STREQ(line.data(), "note: The copy at \\x1b[2J was read\n");
    // A scan's note leaves its exit status alone.
    cli::TerminalScanSink sink(host, "disk.img");
    sink.Note(VolumeNote::BackupBootSector);
    EXPECT_FALSE(sink.failed());
    std::fclose(err);
}

TEST(CliOutput, APlantedLinkIsRefusedAndItsTargetKept) {
    const std::string image = testing::FixtureImage("ntfs-4k").string();
    const fs::path folder = testing::TempDir("cli-links");
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "precious";
    const std::string refused = std::string(std::strerror(ELOOP)) + "\n";
    std::string out, err;

    fs::create_symlink(folder / "made-through-link", folder / "dangling");
    EXPECT_EQ(RunCliInProcess({"restore", image, "2", "-o", (folder / "dangling").string()}, &out, &err), 1);
    EXPECT_EQ(err, refused);
    EXPECT_FALSE(fs::exists(folder / "made-through-link"));

    fs::create_symlink(victim, folder / "to-victim");
    EXPECT_EQ(RunCliInProcess({"restore", image, "2", "-o", (folder / "to-victim").string(), "--force"}, &out, &err),
              1);
    EXPECT_EQ(err, refused);

    const fs::path volume = folder / "card.img";
    testing::WriteFile(volume, testing::PatternBytes(50'000, 3));
    fs::create_symlink(victim, folder / "disk_card.img");
    // Even when the question before replacing the image is answered Yes.
    EXPECT_EQ(RunCliInProcess({"image", "create", "--yes", volume.string(), folder.string()}, &out, &err), 1);
    EXPECT_EQ(err, refused);
    EXPECT_EQ(Text(victim), "precious");
}

TEST(CliOutput, TheScannedImageIsNeverTheOutput) {
    const fs::path folder = testing::TempDir("cli-self");
    const fs::path image = folder / "copy.img";
    fs::copy_file(testing::FixtureImage("ntfs-4k"), image);
    const std::string before = testing::Sha256OfFile(image);
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"restore", image.string(), "2", "-o", image.string(), "--force"}, &out, &err), 1);
    EXPECT_EQ(err, "The output file is the volume being recovered\n");
    EXPECT_EQ(testing::Sha256OfFile(image), before);
}

TEST(CliOutput, DashWritesTheRestoredBytesToStandardOutput) {
    const std::string image = testing::FixtureImage("ntfs-4k").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"restore", image, "7", "-o", "-"}, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    std::string expected;
    for (const auto& entry : testing::ReadManifest("ntfs-4k"))
        if (entry.path == "big3m.bin") expected = entry.sha256;
    EXPECT_EQ(testing::Sha256Hex(std::vector<std::uint8_t>(out.begin(), out.end())), expected);
    EXPECT_FALSE(fs::exists("-"));
}

TEST(CliVolume, NeitherADiskNorAnImageFileIsRefusedWithStatusOne) {
    const fs::path folder = testing::TempDir("cli-not-volume");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    const fs::path image = folder / "image.img";
    testing::WriteFile(image, testing::PatternBytes(10'000, 9));
    fs::create_directory(folder / "out");
    const std::string refusal = "This is neither a disk nor an image file\n";
    for (const std::string& volume : {std::string("/dev/zero"), (folder / "fifo").string()}) {
        SCOPED_TRACE(volume);
        const std::string output = (folder / "out" / "restored").string();
        const std::vector<std::vector<std::string>> commands = {
            {"scan", volume},
            {"restore", volume, "1", "-o", output},
            {"image", "create", volume, (folder / "out").string()},
            {"image", "write", "--yes", volume, image.string()},
        };
        for (const auto& command : commands) {
            std::string out, err;
            EXPECT_EQ(RunCliInProcess(command, &out, &err), 1) << command[0];
            EXPECT_EQ(err, refusal) << command[0];
        }
        std::string out, err;
        EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), volume}, &out, &err), 1);
        EXPECT_EQ(err, refusal);
        // The listings name the path they refuse.
        for (const char* listing : {"disks", "partitions"}) {
            EXPECT_EQ(RunCliInProcess({listing, volume}, &out, &err), 1) << listing;
            EXPECT_EQ(err, volume + ": " + refusal) << listing;
        }
        EXPECT_TRUE(fs::is_empty(folder / "out"));
    }
}

// A file that is only a file (text, or too short for a boot sector) is refused by disks as the
// window's Open image refuses it; an image beside them is listed.
TEST(CliVolume, DisksRefusesAFileThatIsOnlyAFile) {
    const fs::path folder = testing::TempDir("cli-plain-file");
    const fs::path text = folder / "notes.txt";
    const fs::path tiny = folder / "tiny.img";
    testing::WriteFile(text, std::vector<std::uint8_t>(19'000, 'x'));
    testing::WriteFile(tiny, testing::PatternBytes(100, 3));
    for (const fs::path& file : {text, tiny}) {
        std::string out, err;
        EXPECT_EQ(RunCliInProcess({"disks", file.string()}, &out, &err), 1) << file;
        EXPECT_EQ(err, file.string() + ": This is neither a disk nor an image file\n");
    }
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"disks", "--json", testing::FixtureImage("fat16-card").string()}, &out, &err), 0) << err;
}

// A whole-disk image of 2 MiB with an MBR of two partitions of 512 KiB each, at 1 MiB and
// 1.5 MiB: entries of 16 bytes from offset 446 (type at +4, first sector at +8, sector count
// at +12), the signature 0x55 0xAA at 510.
std::vector<std::uint8_t> SmallPartitionedDisk() {
    auto disk = testing::PatternBytes(2 * 1048576, 12);
    std::fill(disk.begin(), disk.begin() + 512, std::uint8_t{0});
    const std::uint32_t starts[2] = {2048, 3072};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t entry = 446 + 16 * i;
        disk[entry + 4] = 0x0C;
        for (std::size_t k = 0; k < 4; ++k) {
            disk[entry + 8 + k] = static_cast<std::uint8_t>(starts[i] >> (8 * k));
            disk[entry + 12 + k] = static_cast<std::uint8_t>(1024u >> (8 * k));
        }
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

TEST(CliImage, WriteIntoOnePartitionOfAWholeDiskImage) {
    const fs::path folder = testing::TempDir("cli-write-partition");
    const fs::path disk = folder / "disk.img";
    testing::WriteFile(disk, SmallPartitionedDisk());
    auto location = LocateVolumePath(disk.string() + "#1");
    ASSERT_TRUE(location.ok()) << location.error().context;
    ASSERT_TRUE(location->size);
    const auto before = testing::ReadFile(disk);
    const auto start = static_cast<std::size_t>(location->start);
    const auto size = static_cast<std::size_t>(*location->size);

    const fs::path image = folder / "small.img";
    const auto bytes = testing::PatternBytes(size / 2 + 777, 4);
    testing::WriteFile(image, bytes);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), disk.string() + "#1"}, &out, &err), 0) << err;
    auto expected = before;
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(start));
    EXPECT_EQ(testing::ReadFile(disk), expected);

    // An image longer than the partition is refused before anything is written: the
    // partition and the bytes of the disk after it stay as they were.
    const auto longer = testing::PatternBytes(size + 4096, 5);
    testing::WriteFile(image, longer);
    EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), disk.string() + "#1"}, &out, &err), 1);
    EXPECT_TRUE(err.starts_with("The image holds ")) << err;
    EXPECT_EQ(testing::ReadFile(disk), expected);

    EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", image.string(), disk.string() + "#9"}, &out, &err), 1);
    // A partition the disk does not have is said in words, not as a missing file.
    EXPECT_EQ(err, disk.string() + " has partitions 1 and 2\n");

    // The disk's own bytes are refused as the image of its partition (they overlap); another
    // partition of the same disk is a fine image.
    EXPECT_EQ(RunCliInProcess({"image", "write", "--yes", disk.string(), disk.string() + "#1"}, &out, &err), 1);
    EXPECT_EQ(err, "Sorry, the image file and the disk are the same!\n");
    ASSERT_EQ(RunCliInProcess({"image", "write", "--yes", disk.string() + "#2", disk.string() + "#1"}, &out, &err), 0)
        << err;
    std::copy(expected.begin() + static_cast<std::ptrdiff_t>(start + size),
              expected.begin() + static_cast<std::ptrdiff_t>(start + 2 * size),
              expected.begin() + static_cast<std::ptrdiff_t>(start));
    EXPECT_EQ(testing::ReadFile(disk), expected);
}

}  // namespace
}  // namespace kestrova
