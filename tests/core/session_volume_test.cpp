// Which volume a restore reads: the one its rows were scanned from, whatever disk is selected
// when Restore is pressed.
#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"

namespace kestrova {
namespace {

TEST(SessionVolume, ARowRestoresFromTheVolumeItWasScannedFrom) {
    const std::string scanned = testing::FixtureImage("ntfs-4k").string();
    const std::string selectedLater = testing::FixtureImage("fat32-tree").string();
    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(scanned), CommandOutcome::Done);
    ASSERT_FALSE(session.foundFiles().empty());
    EXPECT_EQ(session.listedVolume(), scanned);

    std::size_t checked = 0;
    for (const auto& entry : testing::ReadManifest("ntfs-4k")) {
        if (entry.state != "deleted" || entry.path != "s1023.bin") continue;
        std::size_t row = 0;
        while (row < session.foundFiles().size() && ToUtf8(session.foundFiles()[row].name) != entry.path) ++row;
        ASSERT_LT(row, session.foundFiles().size());
        const auto output = testing::TempDir("session-volume") / "restored";
        host.saveReply = output.string();
        // Another image is selected now; the row still restores its own file.
        ASSERT_EQ(session.OnRestoreFile(row, selectedLater), CommandOutcome::Done);
        EXPECT_EQ(testing::Sha256OfFile(output), entry.sha256);
        ++checked;
    }
    EXPECT_EQ(checked, 1u);
}

// A note about the whole volume is shown at once and stays with the rows of its scan, until the
// next scan lists rows of its own.
TEST(SessionVolume, ANoteAboutTheVolumeStaysWithItsListing) {
    testing::RecordingHost host;
    RecoverySession session(host);
    session.NoteVolume(VolumeNote::BackupBootSector);
    EXPECT_EQ(host.calls.back(),
              "note: The volume's boot sector is damaged; it was read through its backup boot sector");
    EXPECT_TRUE(session.volumeNotes().empty()) << "not before the listing begins";
    session.BeginListing();
    ASSERT_EQ(session.volumeNotes().size(), 1u);
    ASSERT_EQ(session.OnScanDisk(testing::FixtureImage("fat32-tree").string()), CommandOutcome::Done);
    EXPECT_TRUE(session.volumeNotes().empty()) << "a sound volume's scan notes nothing";
}

}  // namespace
}  // namespace kestrova
