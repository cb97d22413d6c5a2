// The volume being recovered is never written: scan, restore of every row and Create image
// leave the image file's bytes as they were, and every open of the volume is read-only.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

#include "imaging/create_image.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Works on a copy of a fixture image in a temporary folder, hashing it before and after one
// session scans it, restores the rows found and creates an image from it. The session's openVolume
// hook still opens the real volume, but also checks the descriptor's access mode and counts the
// opens. A writable open therefore fails the test even when no byte changes.
class VolumeNeverWritten : public ::testing::TestWithParam<const char*> {};

TEST_P(VolumeNeverWritten, ByScanRestoreOrCreateImage) {
    const fs::path folder = testing::TempDir("never-written");
    const fs::path image = folder / (std::string(GetParam()) + ".img");
    fs::copy_file(testing::FixtureImage(GetParam()), image);
    const std::string before = testing::Sha256OfFile(image);

    testing::RecordingHost host;
    RecoverySession session(host);
    int opens = 0;
    session.openVolume = [&opens](const std::string& path) -> Result<std::unique_ptr<Volume>> {
        auto volume = OpenVolumePath(path);
        if (volume.ok()) {
            auto* fdVolume = dynamic_cast<FdVolume*>(volume->get());
            EXPECT_NE(fdVolume, nullptr);
            if (fdVolume != nullptr) {
                // F_GETFL returns other status flags too, so O_ACCMODE masks them out before the
                // comparison.
                EXPECT_EQ(fcntl(fdVolume->fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
            }
            ++opens;
        }
        return volume;
    };
    ASSERT_EQ(session.OnScanDisk(image.string()), CommandOutcome::Done);
    ASSERT_GT(session.foundFiles().size(), 0u);
    for (std::size_t row = 0; row < session.foundFiles().size(); ++row) {
        host.saveReply = (folder / ("row" + std::to_string(row))).string();
        EXPECT_EQ(session.OnRestoreFile(row, image.string()), CommandOutcome::Done) << row;
    }
    DriveSizeMap driveSizes;
    host.folderReply = folder.string();
    ASSERT_EQ(OnCreateImage(session, image.string(), driveSizes), CommandOutcome::Done);
    // Equal hashes mean the created image is a full copy of the source, so the command really read
    // the volume.
    EXPECT_EQ(testing::Sha256OfFile(folder / ImageBaseName(image.string()).insert(0, "disk_").append(".img")), before);

    // One open for the scan, one for each restored row and one for Create image: 3 found files
    // make 5. A different count means some step bypassed the hook or opened the volume again.
    EXPECT_EQ(opens, static_cast<int>(session.foundFiles().size()) + 2);
    EXPECT_EQ(testing::Sha256OfFile(image), before);
}

INSTANTIATE_TEST_SUITE_P(Images, VolumeNeverWritten, ::testing::Values("ntfs-512c", "fat32-tree"),
                         [](const auto& param) {
                             std::string name = param.param;
                             // GoogleTest allows no dashes in parameter names, so "ntfs-512c"
                             // becomes "ntfs_512c".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace kestrova
