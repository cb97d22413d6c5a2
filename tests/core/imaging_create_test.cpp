/*
 * Runs the create-image command against a scripted host and compares the image file, the ordered
 * list of host calls and the returned outcome. A fixture test picks a volume (a real file, a loop
 * device or a MemoryVolume put behind session.openVolume), calls OnCreateImage, then reads what
 * RecordingHost noted. The order of host.calls is part of what is tested: folder chooser, progress
 * on, progress off, closing box. Replies and hooks must be set before the command, which runs to
 * its end inside the call. The position and file-name functions are checked on their own, without
 * a session.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "imaging/create_image.h"
#include "imaging_loop_device.h"
#include "imaging_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::ReadFile;
using testing::RecordingHost;

// Saved() completes this with the image's path. The word before the colon is the kind of box as
// the host records it, like "error" and "system" in the failing cases.
constexpr char kSaved[] = "product: Image file '";

class CreateImageTest : public ::testing::Test {
protected:
    RecordingHost host;
    // Declared after host because members are built in order and the session is given the host.
    RecoverySession session{host};
    // Keyed by the volume's path as text; a test that depends on a capacity enters it under the
    // same string it passes to the command.
    DriveSizeMap driveSizes;
    fs::path folder = testing::TempDir("create-image");

    // The folder chooser answers with the test's own folder unless a test changes the reply, or
    // resets it to stand for a dismissed chooser.
    void SetUp() override { host.folderReply = folder.string(); }

    // Puts a pattern volume behind every later open of this session, whatever path is asked for.
    // The returned pointer is the same object the command reads, so a test can compare its bytes
    // or arm a read failure on it.
    std::shared_ptr<MemoryVolume> MemorySource(std::size_t size) {
        auto volume = std::make_shared<MemoryVolume>(PatternBytes(size, 7));
        testing::UseMemoryVolume(session, volume);
        return volume;
    }
    std::string Saved(const fs::path& image) const {
        return std::string(kSaved) + image.string() + "' has been saved.";
    }
};

TEST_F(CreateImageTest, CopiesAFileVolumeWhoseLengthIsNoMultipleOf32768) {
    // A real file: the kernel copies between the two descriptors.
    fs::path source = folder / "backup.img";
    // 3 MiB is 96 steps of 32768 bytes, then come 5 more full steps and a last one of 4321 bytes:
    // 102 in all.
    auto bytes = PatternBytes(3 * 1048576 + 5 * 32768 + 4321, 1);
    testing::WriteFile(source, bytes);
    // Counted in units of 1,000,000 bytes, not MiB, so this file of a little over 3.3 million
    // bytes has the capacity 3.
    driveSizes[source.string()].capacityMB = 3;
    host.recordPositions = true;
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes), CommandOutcome::Done);

    fs::path image = folder / "disk_backup.img";
    EXPECT_EQ(ReadFile(image), bytes);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{Saved(image)});
    // One position and one pump per 32768 bytes, the last step shorter.
    EXPECT_EQ(host.pumpCount, 3 * 32 + 5 + 1);
    std::vector<std::string> positions;
    for (const std::string& call : host.calls)
        if (call.starts_with("pos ")) positions.push_back(call);
    // Must be an ASSERT: the lines below index the list and would read past its end if it were
    // short.
    ASSERT_EQ(positions.size(), 3u * 32 + 6);
    // A position is shown after its step's bytes are counted, so the first stands for 32768 bytes,
    // still 0 whole megabytes, and index 31 is the 32nd step.
    EXPECT_EQ(positions.front(), "pos 0");
    EXPECT_EQ(positions[31], "pos 33");      // 1,048,576 bytes: 1 MB of 3
    EXPECT_EQ(positions.back(), "pos 100");  // 3,313,633 bytes: 3 MB of 3
    EXPECT_EQ(host.calls.front(), "folder: Select a folder");
    EXPECT_EQ(host.calls[1], "progress on");
    // The bar goes away before the closing box, which is the last call.
    EXPECT_EQ(host.calls[host.calls.size() - 2], "progress off");
}

TEST(CreateImagePosition, FollowsTheMegabyteFormulaAndNeverDividesByZero) {
    // Both amounts are cut to whole megabytes before the division: 999,999 bytes count as 0, and
    // 5,500,000 count as 5, which is 5 * 100 / 10 = 50.
    EXPECT_EQ(CreateImagePosition(999'999, 10, 0), 0);
    EXPECT_EQ(CreateImagePosition(5'500'000, 10, 0), 50);
    // The capacity counts only whole megabytes: near the end the position passes 100.
    EXPECT_EQ(CreateImagePosition(10'999'999, 10, 0), 100);
    EXPECT_EQ(CreateImagePosition(12'000'000, 10, 0), 120);
    // Under 1,000,000 bytes the capacity is 0 MB: the bar follows the bytes instead.
    EXPECT_EQ(CreateImagePosition(32768, 0, 65536), 50);
    // With neither a capacity nor a size there is nothing to divide by, and the position stays 0.
    EXPECT_EQ(CreateImagePosition(32768, 0, 0), 0);
}

TEST_F(CreateImageTest, ASmallVolumeWithCapacityZeroIsCopiedWhole) {
    // Three steps of 32768, 32768 and 4464 bytes. Measured against the size, the bar goes 46, 93,
    // 100; measured against the capacity of 0 MB it would have no divisor.
    auto volume = MemorySource(70'000);
    auto output = std::make_shared<MemoryOutput>();
    // The bytes go to memory, yet the closing box still names the path in the folder, so the name
    // does not come from the sink.
    testing::UseMemoryOutput(session, output);
    host.recordPositions = true;
    ASSERT_EQ(OnCreateImage(session, "/images/small.img", driveSizes), CommandOutcome::Done);
    EXPECT_EQ(output->bytes(), volume->bytes());
    EXPECT_EQ(driveSizes["/images/small.img"].capacityMB, 0u);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{Saved(folder / "disk_small.img")});
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "pos 100"), host.calls.end());
}

TEST_F(CreateImageTest, CancelDeletesThePartialImageAndSaysNothing) {
    MemorySource(5 * 1048576);
    host.onPump = [&] {
        // The 40th pump follows 40 * 32768 = 1,310,720 bytes, so the copy is stopped with a
        // partial image already on disk.
        if (host.pumpCount == 40) session.Cancel();
    };
    ASSERT_EQ(OnCreateImage(session, "/images/big.img", driveSizes), CommandOutcome::Cancelled);
    EXPECT_FALSE(fs::exists(folder / "disk_big.img"));
    EXPECT_TRUE(host.Boxes().empty());
    // Still 40: the cancel is noticed before another step is pumped.
    EXPECT_EQ(host.pumpCount, 40);
    EXPECT_EQ(host.calls.back(), "progress off");
    // The session must be free again after a cancel, or later commands would be refused.
    EXPECT_FALSE(session.IsProcessing());
}

TEST_F(CreateImageTest, AFailedReadMidCopyIsReportedAndThePartialImageDeleted) {
    auto volume = MemorySource(4 * 1048576);
    // The bad range lies in the 65th step, after 64 good ones (2 MiB), so the failure comes when
    // part of the image has been written.
    volume->FailReadsAt(2 * 1048576 + 4096, 512, EIO);
    ASSERT_EQ(OnCreateImage(session, "/images/bad.img", driveSizes), CommandOutcome::Failed);
    // 5 is EIO, the error armed above, passed through to the host unchanged.
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: 5"});
    EXPECT_FALSE(fs::exists(folder / "disk_bad.img"));
    EXPECT_EQ(host.calls.back(), "system: 5");
}

TEST_F(CreateImageTest, AFullOutputEndsTheCommandWithTheSystemText) {
    MemorySource(3 * 1048576);
    fs::path imageName = folder / "disk_full.img";
    // The memory output creates no file, so one is put under the image's name to let the test see
    // the command delete it.
    testing::WriteFile(imageName, {1, 2, 3});
    // Room for 32 full steps and 100 bytes: the 33rd write fails with 28, ENOSPC.
    testing::UseMemoryOutput(session, std::make_shared<MemoryOutput>(1048576 + 100));
    ASSERT_EQ(OnCreateImage(session, "/images/full.img", driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: 28"});
    // The name is removed, so no file remains that passes for the volume's image.
    EXPECT_FALSE(fs::exists(imageName));
}

TEST_F(CreateImageTest, EarlyEndsOpenNothingMoreThanNeeded) {
    // With no volume selected the command ends at its first check, without a chooser or a progress
    // bar.
    EXPECT_EQ(OnCreateImage(session, std::nullopt, driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(host.calls, std::vector<std::string>{"box error: Select a disk first!"});

    host.calls.clear();
    // 2 is ENOENT. The volume is opened first, so nobody is asked for a folder for a volume that
    // cannot be read.
    EXPECT_EQ(OnCreateImage(session, (folder / "missing.img").string(), driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(host.calls, std::vector<std::string>{"system: 2"});  // no folder chooser

    host.calls.clear();
    // From here on the opens succeed, so the two cases below get as far as the chooser.
    MemorySource(1000);
    host.folderReply.reset();
    EXPECT_EQ(OnCreateImage(session, "/images/a.img", driveSizes), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, std::vector<std::string>{"folder: Select a folder"});

    host.calls.clear();
    host.folderReply = (folder / "no-such-folder").string();
    // The error comes after the chooser but without "progress on": the bar is not shown until the
    // output exists.
    EXPECT_EQ(OnCreateImage(session, "/images/a.img", driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"folder: Select a folder", "system: 2"}));
}

TEST_F(CreateImageTest, AnExistingImageIsReplacedButNeverTheVolumeItself) {
    fs::path source = folder / "data.img";
    auto bytes = PatternBytes(100'000, 3);
    testing::WriteFile(source, bytes);
    // Longer than the new image on purpose: if the old file were overwritten without being cut,
    // 400,000 old bytes would remain and the comparison after Yes would fail.
    const auto earlier = PatternBytes(500'000, 4);
    testing::WriteFile(folder / "disk_data.img", earlier);
    // The earlier image may be the one copy of a failing disk: No keeps it.
    host.confirmReply = false;
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"folder: Select a folder", "confirm, No default: Image file '" +
                                                                                   (folder / "disk_data.img").string() +
                                                                                   "' already exists. Replace it?"}));
    // The question has to come before the file is opened for writing, since that would already
    // have emptied it.
    EXPECT_EQ(ReadFile(folder / "disk_data.img"), earlier);
    host.confirmReply = true;
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes), CommandOutcome::Done);
    EXPECT_EQ(ReadFile(folder / "disk_data.img"), bytes);

    // The image's name is a link to the volume: creating it would empty the volume.
    fs::path other = testing::TempDir("create-link");
    fs::path volume = other / "disk_x.img";
    testing::WriteFile(volume, bytes);
    // The stem of disk_x.img gives disk_disk_x.img, so the command arrives at this link by itself.
    // The two paths differ as text; only the file behind them is the same, so comparing names
    // would not catch it.
    fs::create_hard_link(volume, other / "disk_disk_x.img");
    host.calls.clear();
    host.folderReply = other.string();
    EXPECT_EQ(OnCreateImage(session, volume.string(), driveSizes), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, the image file and the disk are the same!"});
    EXPECT_EQ(ReadFile(volume), bytes);
}

TEST_F(CreateImageTest, AFolderWithoutRoomForTheVolumeIsRefusedBeforeAnythingIsCreated) {
    fs::path source = folder / "card.img";
    testing::WriteFile(source, PatternBytes(3 * 1048576, 5));
    std::vector<std::string> asked;
    // Takes the place of the real free-space query, so the result does not depend on the disk the
    // tests run on.
    auto freeBytes = [&](const std::string& where) -> std::optional<std::uint64_t> {
        asked.push_back(where);
        return 1048576;
    };
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes, freeBytes), CommandOutcome::Failed);
    // Asked once, and about the folder: the image does not exist yet.
    EXPECT_EQ(asked, std::vector<std::string>{folder.string()});
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: The image needs 3 MB; the folder's disk has 1 MB free."});
    EXPECT_FALSE(fs::exists(folder / "disk_card.img"));

    // An image being replaced gives its own blocks back: they count as room.
    testing::WriteFile(folder / "disk_card.img", PatternBytes(2 * 1048576 + 8192, 6));
    host.calls.clear();
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes, freeBytes), CommandOutcome::Done);
    EXPECT_EQ(ReadFile(folder / "disk_card.img"), ReadFile(source));

    // Room that can't be told is not checked.
    auto unknown = [](const std::string&) -> std::optional<std::uint64_t> { return std::nullopt; };
    // Removed so that its blocks cannot count as room: only the unknown answer lets this copy
    // through.
    fs::remove(folder / "disk_card.img");
    ASSERT_EQ(OnCreateImage(session, source.string(), driveSizes, unknown), CommandOutcome::Done);
}

TEST(ImageFileName, DevicesKeepTheirNameAndFilesTheirStem) {
    // Only the last extension is dropped, so card.raw.img keeps "card.raw". The folder is joined
    // with a slash even when it is "/", and a path ending in a slash has no file name, so "volume"
    // stands in.
    EXPECT_EQ(ImageFileName("/home/u", "/dev/null"), "/home/u/disk_null.img");
    EXPECT_EQ(ImageFileName("/home/u", "/dev/sdz1"), "/home/u/disk_sdz1.img");
    EXPECT_EQ(ImageFileName("/", "/srv/card.raw.img"), "//disk_card.raw.img");
    EXPECT_EQ(ImageFileName("/tmp", "/srv/"), "/tmp/disk_volume.img");
}

TEST_F(CreateImageTest, CopiesALoopDevice) {
    fs::path backing = folder / "loop-source.bin";
    // A whole number of 512-byte sectors, since a loop device shows no partial sector at its end;
    // but not a multiple of 32768, so the last step is a short one here too.
    auto bytes = PatternBytes(2 * 1048576 + 3 * 32768 + 7 * 512, 11);
    testing::WriteFile(backing, bytes);
    std::string whyNot;
    auto loop = testing::LoopDevice::Attach(backing, whyNot);
    // The reason is printed with the skip. When attached, the device is detached as loop goes out
    // of scope, on a failed ASSERT too.
    if (!loop) GTEST_SKIP() << whyNot;
    auto row = DiskRowForPath(loop->path());
    ASSERT_TRUE(row.ok());
    // The capacity comes from the device's own row here, not from a number set by the test.
    FillDriveSizeMap({row.value()}, driveSizes);
    ASSERT_EQ(OnCreateImage(session, loop->path(), driveSizes), CommandOutcome::Done);
    fs::path image = folder / ("disk_" + fs::path(loop->path()).filename().string() + ".img");
    EXPECT_EQ(ReadFile(image), bytes);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{Saved(image)});
}

}  // namespace
}  // namespace kestrova
