// A failing card or disk, as a user meets it: a deleted file with one unreadable 4 KiB range,
// read through a FUSE file system that fails that range with EIO. On every file system the
// restore writes the file at its full size, the same as the sound file outside the range and
// zeros inside, says how many bytes it could give and which, and exits 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "support/faulty_mount.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::RunCliInProcess;

constexpr std::uint64_t kPage = 4096;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The row number that `scan --json` gives the row named name, or "" when there is none.
std::string RowNumberOf(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"name\":\"" + name + "\"");
    if (at == std::string::npos) return "";
    const std::size_t row = json.rfind("{\"row\":", at);
    if (row == std::string::npos) return "";
    const std::size_t digits = row + 7;
    return json.substr(digits, json.find(',', digits) - digits);
}

struct FailingCardCase {
    const char* label;
    const char* fixture;
    const char* name;  // as the scan lists it
};

class CliFailingCard : public ::testing::TestWithParam<FailingCardCase> {
protected:
    fs::path folder = testing::TempDir("cli-failing-card");
};

TEST_P(CliFailingCard, TheRestoreKeepsEveryReadableByteAndExitsOne) {
    const FailingCardCase& c = GetParam();
    const fs::path image = testing::FixtureImage(c.fixture);
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", image.string(), "--json"}, &out, &err), 0) << err;
    const std::string row = RowNumberOf(out, c.name);
    ASSERT_FALSE(row.empty()) << c.name << " is not listed";
    ASSERT_EQ(RunCliInProcess({"restore", image.string(), row, "-o", (folder / "sound.out").string()}, &out, &err), 0)
        << err;
    const Bytes sound = ReadAll(folder / "sound.out");
    ASSERT_GT(sound.size(), kPage);

    // Where the file starts on the volume; the bad range is the first whole page of the volume
    // inside its data, so that the kernel's page-sized reads fail exactly there.
    const Bytes disk = ReadAll(image);
    const auto found = std::search(disk.begin(), disk.end(), sound.begin(), sound.begin() + kPage);
    ASSERT_NE(found, disk.end());
    const auto start = static_cast<std::uint64_t>(found - disk.begin());
    const std::uint64_t bad = (start + 1 + kPage - 1) / kPage * kPage;
    const std::uint64_t zerosFrom = bad - start;
    const std::uint64_t zerosTo = std::min<std::uint64_t>(zerosFrom + kPage, sound.size());
    ASSERT_TRUE(std::equal(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(zerosTo), found))
        << "the file's first bytes lie contiguously on the volume";

    std::string whyNot;
    std::optional<testing::FaultyMount> mount = testing::FaultyMount::Mount(image, {{bad, kPage}}, folder, whyNot);
    if (!mount) GTEST_SKIP() << "Skipped: " << whyNot;
    const fs::path restored = folder / "restored.out";
    EXPECT_EQ(RunCliInProcess({"restore", mount->file().string(), row, "-o", restored.string()}, &out, &err), 1);

    Bytes expected = sound;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(zerosFrom),
              expected.begin() + static_cast<std::ptrdiff_t>(zerosTo), std::uint8_t{0});
    EXPECT_TRUE(ReadAll(restored) == expected) << "full size; the sound bytes outside the range, zeros inside";
    const std::string report = "Only " + std::to_string(sound.size() - (zerosTo - zerosFrom)) + " of " +
                               std::to_string(sound.size()) + " bytes of the file could be restored";
    EXPECT_NE(err.find(report), std::string::npos) << err;
    EXPECT_NE(err.find("at bytes " + std::to_string(zerosFrom) + "-" + std::to_string(zerosTo - 1) + "."),
              std::string::npos)
        << err;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CliFailingCard,
                         ::testing::Values(FailingCardCase{"Ntfs", "ntfs-512c", "big3m.bin"},
                                           FailingCardCase{"Fat32", "fat32-tree", "?IG.BIN"},
                                           FailingCardCase{"Fat16", "fat16-card", "?MG0002.JPG"},
                                           FailingCardCase{"ExFat", "exfat-card", "contiguous.bin"}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace kestrova
