// Saved scans from the command line: a scan kept with --save lists and restores as the fresh
// scan does, and is refused for a volume that is not the one scanned any more.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FixtureImage;
using testing::RunCliInProcess;

// Every file under folder by its path there, with its SHA-256.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testing::Sha256OfFile(entry.path());
    return files;
}

int Cli(const std::vector<std::string>& arguments, std::string* out = nullptr, std::string* err = nullptr) {
    std::string ignoredOut, ignoredErr;
    return RunCliInProcess(arguments, out ? out : &ignoredOut, err ? err : &ignoredErr);
}

void Poke(const fs::path& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream stream(image, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CliSavedScan : public ::testing::Test {
protected:
    fs::path dir = testing::TempDir("cli-saved-scan");
    fs::path scanFile = dir / "volume.kscan";

    // A copy of the fixture that a test may change.
    fs::path Copy(const std::string& fixture) {
        const fs::path copy = dir / (fixture + ".img");
        fs::copy_file(FixtureImage(fixture), copy, fs::copy_options::overwrite_existing);
        return copy;
    }
};

struct SavedCase {
    const char* name;
    const char* fixture;
    std::vector<std::string> options;
};

class CliSavedScanOf : public CliSavedScan, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(CliSavedScanOf, ListsAndRestoresAsTheFreshScanDoes) {
    const std::string image = FixtureImage(GetParam().fixture).string();
    std::vector<std::string> save = {"scan", image, "--save", scanFile.string()};
    save.insert(save.end(), GetParam().options.begin(), GetParam().options.end());
    std::string err;
    ASSERT_EQ(Cli(save, nullptr, &err), 0) << err;

    for (const std::vector<std::string>& listing : {std::vector<std::string>{"--json"}, {"--csv", "--min-size", "1K"}}) {
        std::vector<std::string> fresh = {"scan", image}, saved = {"scan", scanFile.string()};
        fresh.insert(fresh.end(), GetParam().options.begin(), GetParam().options.end());
        fresh.insert(fresh.end(), listing.begin(), listing.end());
        saved.insert(saved.end(), listing.begin(), listing.end());
        std::string freshOut, freshErr, savedOut, savedErr;
        ASSERT_EQ(Cli(fresh, &freshOut, &freshErr), 0) << freshErr;
        ASSERT_EQ(Cli(saved, &savedOut, &savedErr), 0) << savedErr;
        EXPECT_EQ(savedOut, freshOut);
        EXPECT_EQ(savedErr, freshErr);
    }

    std::vector<std::string> fresh = {"restore", image, "--all", "--to", (dir / "fresh").string()};
    fresh.insert(fresh.end(), GetParam().options.begin(), GetParam().options.end());
    ASSERT_EQ(Cli(fresh, nullptr, &err), 0) << err;
    ASSERT_EQ(Cli({"restore", scanFile.string(), "--all", "--to", (dir / "saved").string()}, nullptr, &err), 0)
        << err;
    const auto restored = Tree(dir / "saved");
    EXPECT_FALSE(restored.empty());
    EXPECT_EQ(restored, Tree(dir / "fresh"));
}

INSTANTIATE_TEST_SUITE_P(, CliSavedScanOf,
                         ::testing::Values(SavedCase{"NtfsDeep", "ntfs-4k", {"--deep"}},
                                           SavedCase{"Fat32", "fat32-tree", {}},
                                           SavedCase{"Fat32OrphansDeep", "fat32-orphans", {"--deep"}},
                                           SavedCase{"ExfatDeep", "exfat-deleted-folder", {"--deep"}}),
                         [](const ::testing::TestParamInfo<SavedCase>& tested) { return std::string(tested.param.name); });

TEST_F(CliSavedScan, RefusesAVolumeWhoseSerialChangedUnlessForced) {
    const fs::path image = Copy("fat32-tree");
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string()}), 0);
    Poke(image, 0x43, "\x11\x22\x33\x44");  // the volume ID a format writes anew
    const std::string out = (dir / "one").string();
    std::string err;
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", out}, nullptr, &err), 1);
    EXPECT_NE(err.find("not the one this scan was saved from"), std::string::npos) << err;
    EXPECT_NE(err.find("saved: " + image.string() + ": 50331648 bytes, FAT32 serial 1234-ABCD"), std::string::npos)
        << err;
    EXPECT_NE(err.find("now:   " + image.string() + ": 50331648 bytes, FAT32 serial 4433-2211"), std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", out, "--force"}, nullptr, &err), 0) << err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(CliSavedScan, AVolumeWrittenSinceIsToldAndEachEntryReadAgain) {
    const fs::path image = Copy("fat32-tree");
    std::string json, err;
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string(), "--json"}, &json), 0);
    // Row 1's deleted entry becomes a live one, as a new file written into its folder makes it.
    const std::size_t at = json.find("\"entryPosition\":");
    ASSERT_NE(at, std::string::npos);
    const std::uint64_t entry = std::stoull(json.substr(at + 16));
    Poke(image, entry, "N");
    EXPECT_EQ(Cli({"restore", scanFile.string(), "1", "-o", (dir / "first").string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("written to since this scan was saved"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "first"));
    // The other rows' entries still are their deleted files.
    EXPECT_EQ(Cli({"restore", scanFile.string(), "2", "-o", (dir / "second").string()}, nullptr, &err), 0) << err;
}

TEST_F(CliSavedScan, RestoresFromTheVolumeNamedInItsPlace) {
    const fs::path image = Copy("fat32-tree");
    ASSERT_EQ(Cli({"scan", image.string(), "--save", scanFile.string()}), 0);
    const fs::path moved = dir / "moved.img";
    fs::rename(image, moved);
    std::string err;
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", (dir / "a").string()}, nullptr, &err), 1);
    EXPECT_EQ(Cli({"restore", scanFile.string(), "3", "-o", (dir / "a").string(), "--volume", moved.string()},
                  nullptr, &err),
              0)
        << err;
    EXPECT_EQ(Cli({"restore", moved.string(), "3", "-o", (dir / "b").string(), "--volume", moved.string()}, nullptr,
                  &err),
              2);
}

TEST_F(CliSavedScan, NeverWritesOverAFileNorListsWhatIsNotAScan) {
    const std::string image = FixtureImage("fat32-tree").string();
    std::ofstream(scanFile) << "notes";
    std::string err;
    EXPECT_EQ(Cli({"scan", image, "--save", scanFile.string()}, nullptr, &err), 1);
    EXPECT_NE(err.find("File exists"), std::string::npos) << err;
    std::ifstream kept(scanFile);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "notes");
    // Named .kscan but not one: read as a volume, which it is not either.
    EXPECT_EQ(Cli({"scan", scanFile.string()}, nullptr, &err), 1);
}

}  // namespace
}  // namespace kestrova
