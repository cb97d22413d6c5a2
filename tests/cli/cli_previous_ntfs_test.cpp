// An NTFS volume filled through ntfs-3g and then formatted again with `mkntfs -Q`: the deep
// scan finds the old file records in the free space, and `restore --deep --all` gives every
// file back byte-exact under "(previous file system)/" and its old path. The plain scan lists
// none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliProcess;

constexpr char kImage[] = "ntfs-previous";

TEST(PreviousNtfs, RestoreDeepAllGivesBackEveryFileByNameByteExact) {
    std::string out, err;
    const fs::path to = testing::TempDir("ntfs-previous");
    ASSERT_EQ(
        RunCliProcess({"restore", "--deep", FixtureImage(kImage).string(), "--all", "--to", to.string()}, &out, &err),
        0)
        << err;
    for (const testing::ManifestEntry& entry : testing::ReadManifest(kImage)) {
        const fs::path restored = to / "(previous file system)" / fs::path(entry.path);
        ASSERT_TRUE(fs::is_regular_file(restored)) << entry.path << " was not restored";
        EXPECT_EQ(testing::Sha256OfFile(restored), entry.sha256) << entry.path;
    }
}

TEST(PreviousNtfs, OnlyTheDeepScanListsTheOldRecords) {
    std::string out, err;
    const std::string image = FixtureImage(kImage).string();
    ASSERT_EQ(RunCliProcess({"scan", "--json", image}, &out, &err), 0) << err;
    EXPECT_EQ(out.find("(previous file system)"), std::string::npos) << out;
    ASSERT_EQ(RunCliProcess({"scan", "--deep", "--json", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\"folder\":\"/(previous file system)/docs/2023/letters\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"name\":\"resident.txt\""), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrova
