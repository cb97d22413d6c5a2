// kestrova-cli on the exFAT card: scan lists whole names with the UTC time the entries record,
// and restore writes a row's file byte-exact.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;

TEST(CliExfat, ScanListsWholeNamesAndRestoreWritesTheRowsFile) {
    const std::string image = FixtureImage("exfat-card").string();
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", "--find", "over the", image}, &out, &err), 0);
    EXPECT_EQ(out, "1\tsunset over the bay.jpg\t5 KiB\t2016.08.10 19:30:40\t/Old photos/Summer\t\t100%\n");
    EXPECT_EQ(err, "1 file found\n");

    // The row's local time is Berlin's winter time the entry records; the export carries its offset.
    EXPECT_EQ(RunCliInProcess({"scan", "--json", "--find", "contiguous", image}, &out, &err), 0);
    EXPECT_NE(out.find("\"modified\":\"2021-06-07T07:09:10+01:00\",\"fileSystem\":\"exFAT\""), std::string::npos)
        << out;

    const std::filesystem::path output = testing::TempDir("cli-exfat") / "sunset.jpg";
    EXPECT_EQ(RunCliInProcess({"restore", image, "1", "--find", "over the", "-o", output.string()}, &out, &err), 0)
        << err;
    std::string sha;
    for (const auto& entry : testing::ReadManifest("exfat-card"))
        if (entry.path == "/Old photos/Summer/sunset over the bay.jpg") sha = entry.sha256;
    EXPECT_EQ(testing::Sha256OfFile(output), sha);
}

}  // namespace
}  // namespace kestrova
