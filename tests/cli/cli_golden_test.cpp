// The whole output of scan and scan --json, one file system each, against the files under
// tests/cli/golden: every row, every field and the count line as they are today. A change to
// any of them shows here as a difference of the whole text. KESTROVA_UPDATE_GOLDEN=1 writes
// the files anew from what the commands print (to be read before they are committed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

struct GoldenCase {
    const char* name;     // the case and its files' stem: "Ntfs" reads golden/Ntfs.scan.txt
    const char* fixture;  // the image scanned
};

// The output as one text: what stdout got, then stderr's lines under a line that says so.
std::string WholeOutput(int status, const std::string& out, const std::string& err) {
    return out + "--- stderr ---\n" + err + "--- exit status " + std::to_string(status) + " ---\n";
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliGoldenTest : public ::testing::TestWithParam<GoldenCase> {
protected:
    void Compare(const std::vector<std::string>& extra, const std::string& suffix) {
        std::vector<std::string> arguments{"scan"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(testing::FixtureImage(GetParam().fixture).string());
        std::string out, err;
        const int status = testing::RunCliInProcess(arguments, &out, &err);
        const std::string path = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/golden/" + GetParam().name + suffix;
        const std::string whole = WholeOutput(status, out, err);
        if (const char* update = std::getenv("KESTROVA_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
            std::ofstream(path, std::ios::binary) << whole;
        EXPECT_EQ(whole, ReadText(path)) << path;
    }
};

TEST_P(CliGoldenTest, ScanPrintsTheWholeListing) { Compare({}, ".scan.txt"); }
TEST_P(CliGoldenTest, ScanJsonPrintsTheWholeArray) { Compare({"--json"}, ".scan.json.txt"); }

INSTANTIATE_TEST_SUITE_P(FileSystems, CliGoldenTest,
                         ::testing::Values(GoldenCase{"Ntfs", "ntfs-features"}, GoldenCase{"Fat12", "fat12-floppy"},
                                           GoldenCase{"Fat16", "fat16-card"}, GoldenCase{"Fat32", "fat32-features"},
                                           GoldenCase{"Exfat", "exfat-card"}),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kestrova
