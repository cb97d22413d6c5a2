// The deep scan's carving end to end: a FAT32 card formatted again over its files, and a disk
// with no file system at all, give back every file by its contents alone through
// `restore --deep --all`, byte-exact, with few files that are none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

class CarvingImage : public ::testing::TestWithParam<const char*> {};

TEST_P(CarvingImage, RestoreDeepAllGivesBackEveryFileByteExact) {
    std::string out, err;
    const std::string image = FixtureImage(GetParam()).string();
    const fs::path to = testing::TempDir(std::string("carving-") + GetParam());
    ASSERT_EQ(RunCliInProcess({"restore", "--deep", image, "--all", "--to", to.string()}, &out, &err), 0) << err;
    std::map<std::string, std::string> restored;  // SHA-256 to path
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        restored.emplace(testing::Sha256OfFile(entry.path()), entry.path().lexically_relative(to).string());
        EXPECT_TRUE(entry.path().lexically_relative(to).string().starts_with("(carved)/")) << entry.path();
    }
    std::size_t expected = 0;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(GetParam())) {
        ++expected;
        EXPECT_TRUE(restored.contains(entry.sha256)) << entry.path << " was not restored";
    }
    // No more than one restored file in twenty is none of the files.
    EXPECT_LE((files - std::min(files, expected)) * 20, files) << files << " files for " << expected;
}

INSTANTIATE_TEST_SUITE_P(Images, CarvingImage, ::testing::Values("carving-card", "carving-raw"),
                         [](const ::testing::TestParamInfo<const char*>& test) {
                             return std::string(test.param) == "carving-card" ? "FormattedFat32Card" : "NoFileSystem";
                         });

// The plain scan of a disk with no file system still refuses it; the deep scan lists its
// carved files, with their reason in the JSON.
TEST(CliCarving, OnlyTheDeepScanReadsADiskWithNoFileSystem) {
    std::string out, err;
    const std::string image = FixtureImage("carving-raw").string();
    EXPECT_NE(RunCliInProcess({"scan", image}, &out, &err), 0);
    EXPECT_NE(err.find("NTFS, FAT and exFAT file systems are supported only"), std::string::npos) << err;
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", "--json", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\"name\":\"F8.GIF\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"folder\":\"/(carved)/jpg\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"reason\":\"carved: content not verified\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"fileSystem\":\"none\""), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrova
