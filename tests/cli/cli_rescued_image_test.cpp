// kestrova-cli on a rescued image with its map: scan --json gives each row's unreadable ranges
// as offsets in its file, and a restore that can only give zeros for them exits 1 and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"
#include "volume/rescue_map.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::RunCliInProcess;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The object of the JSON array that holds row, without the comma after it.
std::string JsonRow(const std::string& json, int row) {
    const std::string start = "{\"row\":" + std::to_string(row) + ",";
    const std::size_t at = json.find(start);
    if (at == std::string::npos) return "";
    std::string line = json.substr(at, json.find('\n', at) - at);
    if (line.ends_with(",")) line.pop_back();
    return line;
}

// BIG.BIN of the 32 KiB-cluster FAT32 card, row 3: 200000 bytes in 7 clusters. Its second
// cluster (bytes 32768 to 65535 of the file) could not be read from the disk.
class CliRescuedImage : public ::testing::Test {
protected:
    fs::path folder = testing::TempDir("cli-rescued");
    fs::path image = folder / "disk_sdc1.img";
    Bytes file;

    void SetUp() override {
        const fs::path fixture = testing::FixtureImage("fat32-32k-cluster");
        std::string out, err;
        ASSERT_EQ(RunCliInProcess({"restore", fixture.string(), "3", "-o", (folder / "big.bin").string()}, &out, &err),
                  0)
            << err;
        file = ReadAll(folder / "big.bin");
        ASSERT_EQ(file.size(), 200000u);
        Bytes disk = ReadAll(fixture);
        auto at = std::search(disk.begin(), disk.end(), file.begin() + 32768, file.begin() + 65536);
        ASSERT_NE(at, disk.end());
        const auto offset = static_cast<std::uint64_t>(at - disk.begin());
        std::fill(at, at + 32768, std::uint8_t{0});
        WriteAll(image, disk);
        RescueMap map(disk.size());
        map.Mark(0, disk.size(), AreaStatus::Finished);
        map.Mark(offset, 32768, AreaStatus::BadSector);
        const std::string text = map.Format();
        WriteAll(folder / "disk_sdc1.map", Bytes(text.begin(), text.end()));
    }
};

TEST_F(CliRescuedImage, ScanJsonGivesTheRowsUnreadableRangesAfterTheReason) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", "--json", image.string()}, &out, &err), 0) << err;
    const std::string row = JsonRow(out, 3);
    EXPECT_NE(row.find("\"name\":\"?IG.BIN\""), std::string::npos) << row;
    EXPECT_NE(row.find("\"condition\":85,"), std::string::npos) << row;
    EXPECT_NE(row.find("\"unreadable\":[[32768,65536]],\"id\":\"fat32:622688\",\"path\":\"/?IG.BIN\"}"),
              std::string::npos)
        << row;
    // The other rows' data lies where the disk was read: they have no such field.
    EXPECT_EQ(out.find("\"unreadable\":[", out.find("\"unreadable\":[") + 1), std::string::npos) << out;
    // Below 100% a row says why, though the scan saw no shortfall of the entry itself.
    EXPECT_NE(row.find("\"reason\":\"unreadable\","), std::string::npos) << row;
}

TEST_F(CliRescuedImage, ARestoreWritesZerosForTheRangesSaysWhichAndExits1) {
    std::string out, err;
    const fs::path output = folder / "restored.bin";
    EXPECT_EQ(RunCliInProcess({"restore", image.string(), "3", "-o", output.string()}, &out, &err), 1);
    EXPECT_EQ(err,
              "Only 167232 of 200000 bytes of the file could be restored: some of its sectors could not be read; "
              "they are zeros in the restored file at bytes 32768-65535.\n");
    Bytes expected = file;
    std::fill(expected.begin() + 32768, expected.begin() + 65536, std::uint8_t{0});
    EXPECT_TRUE(ReadAll(output) == expected);
}

TEST(CliRescuedImageWithoutMap, ScanJsonIsAsItWas) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", "--json", testing::FixtureImage("fat32-32k-cluster").string()}, &out, &err), 0);
    EXPECT_TRUE(JsonRow(out, 3).ends_with("\"reason\":null,\"id\":\"fat32:622688\",\"path\":\"/?IG.BIN\"}")) << out;
    EXPECT_EQ(out.find("unreadable"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
