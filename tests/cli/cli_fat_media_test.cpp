// kestrova-cli on FAT media whose deleted files were written in turns (fat16-interleaved,
// fat16-contested): the scan says which rows' cluster order is a guess, and their restore writes
// the file, says how many bytes may be another file's and exits 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;

// The JSON line of the row named name.
std::string JsonRow(const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"name\":\"" + name + "\"");
    if (at == std::string::npos) return "no row " + name;
    const std::size_t start = json.rfind('{', at);
    return json.substr(start, json.find('}', at) + 1 - start);
}

TEST(CliFatMedia, ScanJsonGivesTheReasonOfAGuessedOrder) {
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", "--json", FixtureImage("fat16-interleaved").string()}, &out, &err), 0) << err;
    EXPECT_NE(JsonRow(out, "?LPHA.BIN").find("\"reason\":\"cluster order guessed\""), std::string::npos) << out;
    EXPECT_NE(JsonRow(out, "?RAVO.BIN").find("\"reason\":\"cluster order guessed\""), std::string::npos) << out;
    // CHARLIE's straight run is what BRAVO's run could take too.
    EXPECT_NE(JsonRow(out, "?HARLIE.BIN").find("\"reason\":\"cluster order guessed\""), std::string::npos) << out;
    EXPECT_NE(JsonRow(out, "?ECOND.TXT").find("\"condition\":100,"), std::string::npos) << out;
    EXPECT_NE(JsonRow(out, "?ECOND.TXT").find("\"reason\":null"), std::string::npos) << out;
}

// fat16-contested: BRAVO.BIN's straight run would take ALPHA.BIN's second cluster, so its restore
// exits 1; DELTA.BIN, interleaved with a one-cluster file that no other could take, exits 0.
TEST(CliFatMedia, RestoreOfAContestedRunExitsOneAndOfAnUncontestedOneZero) {
    const std::string image = FixtureImage("fat16-contested").string();
    std::string out, err;
    ASSERT_EQ(RunCliInProcess({"scan", image}, &out, &err), 0);
    auto rowOf = [&](const std::string& name) {
        const std::size_t at = out.find("\t" + name + "\t");
        if (at == std::string::npos) return std::string("no row");
        const std::size_t start = out.rfind('\n', at) + 1;
        return out.substr(start, at - start);
    };
    const std::string bravo = rowOf("?RAVO.BIN"), delta = rowOf("?ELTA.BIN");
    const std::filesystem::path folder = testing::TempDir("cli-fat-contested");
    std::string restoreOut, restoreErr;
    EXPECT_EQ(
        RunCliInProcess({"restore", image, bravo, "-o", (folder / "bravo.bin").string()}, &restoreOut, &restoreErr), 1)
        << out;
    EXPECT_NE(restoreErr.find("may not be this file's"), std::string::npos) << restoreErr;
    EXPECT_EQ(
        RunCliInProcess({"restore", image, delta, "-o", (folder / "delta.bin").string()}, &restoreOut, &restoreErr), 0)
        << out << restoreErr;
    for (const testing::ManifestEntry& entry : testing::ReadManifest("fat16-contested")) {
        if (entry.path == "/DELTA.BIN") {
            EXPECT_EQ(testing::Sha256OfFile(folder / "delta.bin"), entry.sha256);
        }
    }
}

TEST(CliFatMedia, RestoreOfAGuessedRowWritesItSaysSoAndExitsOne) {
    const std::filesystem::path output = testing::TempDir("cli-fat-media") / "bravo.bin";
    std::string out, err;
    // Row numbers follow the listing: KEEP.TXT is live, JUNK's file and dir1's come first.
    ASSERT_EQ(RunCliInProcess({"scan", FixtureImage("fat16-interleaved").string()}, &out, &err), 0);
    const std::size_t at = out.find("\t?RAVO.BIN\t");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string row = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
    EXPECT_EQ(RunCliInProcess({"restore", FixtureImage("fat16-interleaved").string(), row, "-o", output.string()}, &out,
                              &err),
              1);
    EXPECT_EQ(err,
              "4952 of 7000 bytes of the file lie in clusters that other files use now; they may not be this "
              "file's.\n");
    for (const testing::ManifestEntry& entry : testing::ReadManifest("fat16-interleaved")) {
        if (entry.path == "/BRAVO.BIN") {
            EXPECT_EQ(testing::Sha256OfFile(output), entry.sha256);
        }
    }
}

}  // namespace
}  // namespace kestrova
