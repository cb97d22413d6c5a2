// kestrova-cli on FAT32 images: scan, scan --find and restore, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;

// A path the manifest does not hold gives a sentence instead of a hash, so the caller's comparison
// fails and its message names the path.
std::string ManifestSha(const std::string& image, const std::string& path) {
    for (const testing::ManifestEntry& entry : testing::ReadManifest(image))
        if (entry.path == path) return entry.sha256;
    return "not in the manifest: " + path;
}

// A row without a long name shows its 8.3 name in the Long name column, as Windows shows it.
TEST(CliFat32, ScanPrintsTheRowsThenTheCount) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", FixtureImage("fat32-32k-cluster").string()}, &out, &err), 0);
    // A size below 1024 has no unit but keeps the blank before it, so "1000 " ends in a space
    // ahead of the tab. The root's rows come before those of /DIR.
    EXPECT_EQ(out,
              "1\t?ERO.DAT\t0 \t2010.11.29 16:20:38\t/\t?ERO.DAT\t100%\n"
              "2\t?MALL.TXT\t1000 \t2010.11.29 16:20:38\t/\t?MALL.TXT\t100%\n"
              "3\t?IG.BIN\t195 KiB\t2010.11.29 16:20:38\t/\t?IG.BIN\t100%\n"
              "4\t?NNER.BIN\t68 KiB\t2010.11.29 16:20:38\t/DIR\t?NNER.BIN\t100%\n"
              "5\t?AGE.BIN\t4 KiB\t2010.11.29 16:20:38\t/DIR\t?AGE.BIN\t100%\n");
    EXPECT_EQ(err, "5 files found\n");
}

// --find-exact keeps the window's Find rule: on FAT the 8.3 name, upper-cased.
TEST(CliFat32, FindExactMatchesUpperCase) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", "--find-exact", "ile", FixtureImage("fat32-tree").string()}, &out, &err), 0);
    // Deletion overwrites the first byte of an 8.3 name, so AFILE.TXT and BFILE.TXT both list as
    // ?FILE.TXT; in /PAIR only the row number and the size tell them apart. The numbers count the
    // filtered rows from 1.
    EXPECT_EQ(out,
              "1\t?FILE.TXT\t700 \t2010.11.29 16:20:38\t/DOCS\t?FILE.TXT\t100%\n"
              "2\t?FILE.TXT\t800 \t2010.11.29 16:20:38\t/DOCS/SUB\t?FILE.TXT\t100%\n"
              "3\t?FILE.TXT\t900 \t2010.11.29 16:20:38\t/PAIR\t?FILE.TXT\t100%\n"
              "4\t?FILE.TXT\t1 KiB\t2010.11.29 16:20:38\t/PAIR\t?FILE.TXT\t100%\n");
    EXPECT_EQ(err, "4 files found\n");
}

// A row number is a place in the listing that the same find options give, so each case hands its
// options to restore as well. /PAIR/AFILE.TXT is row 3 under --find-exact ile but row 4 under
// --find ile. It holds 900 bytes and --max-size 900 still lists it, so that limit is inclusive.
TEST(CliFat32, RestoreWritesTheRowsOwnFile) {
    std::filesystem::path dir = testing::TempDir("cli-fat32");
    struct Case {
        std::vector<std::string> find;
        const char* row;
        const char* image;
        const char* path;
    } cases[] = {{{}, "13", "fat32-tree", "/LATE.TXT"},
                 {{"--find-exact", "ile"}, "3", "fat32-tree", "/PAIR/AFILE.TXT"},
                 {{"--find-exact", "ile"}, "4", "fat32-tree", "/PAIR/BFILE.TXT"},
                 {{"--find", "ile"}, "4", "fat32-tree", "/PAIR/AFILE.TXT"},
                 {{"--find", "FILE", "--max-size", "900"}, "3", "fat32-tree", "/PAIR/AFILE.TXT"},
                 {{}, "20", "fat32-deltree", "/TREE/SUB/DEEP/BOTTOM.TXT"},
                 {{}, "3", "fat32-4k-sector", "/BIG.BIN"}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case writes a file of its own, so no hash can come from an earlier case's output.
        std::filesystem::path output = dir / ("restored-" + std::to_string(++n));
        std::vector<std::string> arguments{"restore", FixtureImage(c.image).string(), c.row, "-o", output.string()};
        arguments.insert(arguments.end(), c.find.begin(), c.find.end());
        std::string out, err;
        EXPECT_EQ(RunCliInProcess(arguments, &out, &err), 0) << c.path << ": " << err;
        // A restore that gives the whole file says nothing on stderr.
        EXPECT_EQ(err, "") << c.path;
        EXPECT_EQ(testing::Sha256OfFile(output), ManifestSha(c.image, c.path)) << c.path;
    }
}

// Whatever the fixture's name says, the scan succeeds; a single row is counted as "file", not
// "files".
TEST(CliFat32, Fat16IsScanned) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", FixtureImage("fat16-refused").string()}, &out, &err), 0);
    EXPECT_EQ(out, "1\t?ONE.TXT\t200 \t2010.11.29 16:20:38\t/\t?ONE.TXT\t100%\n");
    EXPECT_EQ(err, "1 file found\n");
}

TEST(CliFat32, AVolumeOfNoKnownFileSystemIsRefused) {
    // 1 MiB of zeros: no NTFS, FAT or exFAT boot sector.
    std::filesystem::path image = testing::TempDir("cli-unknown") / "zeros.img";
    // The temporary stream closes at the end of this statement, so all 1,048,576 bytes are written
    // before the scan opens the file.
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", image.string()}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "NTFS, FAT, exFAT and ext file systems are supported only\n");
}

}  // namespace
}  // namespace kestrova
