// A single restore through the session: the restored file keeps the deleted file's
// modification time, and a large one runs inside the progress protocol, where Cancel removes
// what it had written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/text.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

class SessionRestore : public ::testing::Test {
protected:
    testing::RecordingHost host;
    RecoverySession session{host};
    std::filesystem::path folder = testing::TempDir("session-restore");
    testing::ManifestEntry entry;

    // Scans ntfs-4k and answers the row of its deleted 3 MB file.
    std::size_t ScanForBigFile() {
        EXPECT_EQ(session.OnScanDisk(testing::FixtureImage("ntfs-4k").string()), CommandOutcome::Done);
        for (const auto& known : testing::ReadManifest("ntfs-4k"))
            if (known.state == "deleted" && known.path == "big3m.bin") entry = known;
        std::size_t row = 0;
        while (row < session.foundFiles().size() && ToUtf8(session.foundFiles()[row].name) != "big3m.bin") ++row;
        EXPECT_LT(row, session.foundFiles().size());
        host.calls.clear();
        return row;
    }
};

TEST_F(SessionRestore, KeepsTheModificationTime) {
    const std::size_t row = ScanForBigFile();
    const FoundFile file = session.foundFiles().Copy(row);
    ASSERT_TRUE(file.hasUnixTime);
    const auto output = folder / "big";
    host.saveReply = output.string();
    ASSERT_EQ(session.OnRestoreFile(row, std::string("unused")), CommandOutcome::Done);
    struct stat status {};
    ASSERT_EQ(::stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, file.unixTime);
    EXPECT_EQ(testing::Sha256OfFile(output), entry.sha256);
    // Below the size that shows progress, the restore runs without the dialog, as it always has.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "progress on"), 0);
}

TEST_F(SessionRestore, ALargeFileShowsWhatItRestores) {
    const std::size_t row = ScanForBigFile();
    session.restoreProgressBytes = 1024 * 1024;
    host.details.clear();
    const auto output = folder / "big";
    host.saveReply = output.string();
    ASSERT_EQ(session.OnRestoreFile(row, std::string("unused")), CommandOutcome::Done);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "progress on"), 1);
    EXPECT_EQ(host.calls.back(), "progress off");
    ASSERT_FALSE(host.details.empty());
    EXPECT_EQ(host.details.front().rfind("Restoring big3m.bin - ", 0), 0u) << host.details.front();
    EXPECT_EQ(host.details.back(), "Restoring big3m.bin - 100%");
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(testing::Sha256OfFile(output), entry.sha256);
    EXPECT_FALSE(session.IsProcessing());
}

TEST_F(SessionRestore, CancelRemovesThePartialOutput) {
    const std::size_t row = ScanForBigFile();
    session.restoreProgressBytes = 1024 * 1024;
    host.onPump = [&] { session.Cancel(); };
    const auto output = folder / "cancelled";
    host.saveReply = output.string();
    EXPECT_EQ(session.OnRestoreFile(row, std::string("unused")), CommandOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(output));
    // The reader's own account of stopping is not shown: the user pressed Cancel.
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_FALSE(session.IsBusy());
}

}  // namespace
}  // namespace kestrova
