// The deep scan's carving end to end: a FAT32 card formatted again over its files, and a disk
// with no file system at all, give back every file by its contents alone through
// `restore --deep --all`, byte-exact, with few files that are none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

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
    EXPECT_NE(err.find("NTFS, FAT, exFAT and ext file systems are supported only"), std::string::npos) << err;
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", "--json", image}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\"name\":\"F8.GIF\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"folder\":\"/(carved)/jpg\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"reason\":\"carved: content not verified\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"fileSystem\":\"none\""), std::string::npos) << out;
}

std::vector<char> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An image of 4 MiB, zeros but for the files placed in it at their offsets.
fs::path ImageWith(const std::string& name, const std::vector<std::pair<std::size_t, std::vector<char>>>& files) {
    std::vector<char> image(4u << 20, 0);
    for (const auto& [at, bytes] : files)
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    const fs::path path = testing::TempDir("carving-" + name) / (name + ".img");
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return path;
}

fs::path CarvingSample(const std::string& name) { return fs::path(KESTROVA_FIXTURE_DIR) / "carving" / name; }

// A database whose first 10 KiB are followed by zeros is restored with its claimed 20 KiB and
// exit status 1; a whole one with free and overflow pages restores with 0.
TEST(CliCarving, OnlyAWholeSqliteDatabaseRestoresWithStatusZero) {
    std::vector<char> half = ReadBytes(CarvingSample("records.sqlite"));
    std::fill(half.begin() + 10240, half.end(), 0);
    const std::vector<char> whole = ReadBytes(CarvingSample("store.sqlite"));
    for (const auto& [name, database, status] : {std::tuple{"half", half, 1}, std::tuple{"whole", whole, 0}}) {
        const fs::path image = ImageWith(name, {{4096, database}});
        const fs::path output = image.parent_path() / "restored.sqlite";
        std::string out, err;
        EXPECT_EQ(RunCliInProcess({"restore", "--deep", image.string(), "1", "-o", output.string()}, &out, &err),
                  status)
            << name << ": " << err;
        EXPECT_EQ(ReadBytes(output), database) << name;
    }
}

// What an overwritten PDF leaves in sector 0, before a whole JPEG, ZIP and PDF: three rows, and
// the first restores the JPEG alone.
TEST(CliCarving, APdfFragmentListsTheThreeFilesAfterIt) {
    const std::vector<char> pdf = ReadBytes(CarvingSample("report.pdf"));
    const fs::path image = ImageWith("fragment", {{0, std::vector<char>(pdf.begin(), pdf.begin() + 954)},
                                                  {1u << 20, ReadBytes(CarvingSample("photo.jpg"))},
                                                  {2u << 20, ReadBytes(CarvingSample("archive.zip"))},
                                                  {3u << 20, pdf}});
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", "--deep", "--json", image.string()}, &out, &err), 0) << err;
    for (const char* name : {"F2048.JPG", "F4096.ZIP", "F6144.PDF"})
        EXPECT_NE(out.find(std::string("\"name\":\"") + name + "\""), std::string::npos) << name << " in " << out;
    EXPECT_EQ(out.find("\"row\":4"), std::string::npos) << out;
    const fs::path output = image.parent_path() / "first.jpg";
    ASSERT_EQ(RunCliInProcess({"restore", "--deep", image.string(), "1", "-o", output.string()}, &out, &err), 0) << err;
    EXPECT_EQ(ReadBytes(output), ReadBytes(CarvingSample("photo.jpg")));
}

}  // namespace
}  // namespace kestrova
