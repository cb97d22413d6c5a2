/*
 * Drives the write-image command from its first question to its closing message, over plain files
 * in a temporary folder and, where one can be attached, over a loop device. A recording host gives
 * the replies set beforehand and logs the calls in order; the tests compare that log, the outcome
 * and the target's bytes with what they expect. Replies, image and mount table have to be in place
 * before the command starts. The host's pump hook runs code in the middle of a copy, to cancel it,
 * damage the target or start another command.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "disks/system_volume.h"
#include "imaging/create_image.h"
#include "imaging/write_image.h"
#include "imaging_loop_device.h"
#include "imaging_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::PatternBytes;
using testing::ReadFile;
using testing::RecordingHost;

// Write image's first question names the disk it would erase, and Enter answers No.
std::string Confirm(const std::string& target) {
    // Builds the entry as the host logs it, prefix included, so that tests can compare it with
    // host.calls directly.
    return "confirm, No default: Current disk data will be erased. Be sure the proper disk image will be used. "
           "Continue?\n\n" +
           target;
}
// Expected after the image is chosen whenever it is made of pattern bytes, and left out for an
// image whose file system is recognised.
constexpr char kUnknownContents[] =
    "confirm, No default: This file holds no file system or partition table that Kestrova knows. Write it anyway?";

// Copies the half-open range from from to from + length. Nothing is checked here: the caller must
// keep from + length within bytes.size(), or the iterators run past the end.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t length) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + length)};
}

// Member order matters, because each initializer uses members declared above it: session takes
// host, mountInfo takes folder, and system takes mountInfo. The system is passed to the command
// explicitly, so a test can hand over a changed copy instead.
class WriteImageTest : public ::testing::Test {
protected:
    RecordingHost host;
    RecoverySession session{host};
    fs::path folder = testing::TempDir("write-image");
    // The real sysfs with a mount table of the test's own, so that no test depends on (or
    // touches) what this machine has mounted.
    fs::path mountInfo = folder / "mountinfo";
    WriteImageSystem system{{"/sys/class/block", mountInfo.string()}, UnmountFolder};

    // Starts each test with an empty mount table, so no target counts as mounted or as the system
    // volume until a test says so.
    void SetUp() override { SetMounts(""); }
    // Replaces the whole table, since the stream truncates the file. The temporary stream is
    // closed at the end of the statement, so the text is on disk before a command reads it.
    void SetMounts(const std::string& text) { std::ofstream(mountInfo) << text; }

    // An image file of size bytes, offered by the open dialog.
    std::vector<std::uint8_t> Image(std::size_t size, std::uint32_t seed = 5) {
        // The file name is fixed, so a second call in one test replaces the earlier image and the
        // dialog's reply stays right.
        auto bytes = PatternBytes(size, seed);
        testing::WriteFile(folder / "image.img", bytes);
        host.imageReply = (folder / "image.img").string();
        return bytes;
    }
    // Uses seed 99, which no image here is made with, so old bytes and written bytes are told
    // apart. The returned copy is what the target held before the command.
    std::vector<std::uint8_t> TargetFile(const std::string& name, std::size_t size) {
        auto bytes = PatternBytes(size, 99);
        testing::WriteFile(folder / name, bytes);
        return bytes;
    }
};

TEST_F(WriteImageTest, WritesTheImageOverTheVolumeAndKeepsTheBytesBeyondIt) {
    auto old = TargetFile("volume.img", 2 * 1048576);
    // The length is 1146980 bytes: 35 full chunks of 32768 and a last one of 100, so the copy has
    // to handle a short final chunk.
    auto image = Image(1048576 + 3 * 32768 + 100);
    host.recordPositions = true;
    std::string target = (folder / "volume.img").string();
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Done);
    auto now = ReadFile(target);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(Slice(now, 0, image.size()), image);
    EXPECT_EQ(Slice(now, image.size(), old.size() - image.size()), Slice(old, image.size(), old.size() - image.size()));
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{"product: Wrote 1 MB to " + target + " and read it back: identical."});
    // Stops the test here if the log is too short, since the lines below index into it.
    ASSERT_GE(host.calls.size(), 6u);
    EXPECT_EQ(host.calls[0], Confirm(target));
    EXPECT_EQ(host.calls[1], "image");
    EXPECT_EQ(host.calls[2], kUnknownContents);
    EXPECT_EQ(host.calls[3], "confirm, No default: Write image.img (1 MB) over " + target +
                                 " (2 MB)? Everything on it will be replaced.");
    EXPECT_EQ(host.calls[4], "progress on");
    // The first chunk is 32768 of 1146980 bytes, 2.86 percent, and the fraction is dropped.
    EXPECT_EQ(host.calls[5], "pos 2");
    // Counted from the end, because the number of position entries between depends on the image's
    // length; the closing message is the last entry.
    EXPECT_EQ(host.calls[host.calls.size() - 3], "pos 100");
    EXPECT_EQ(host.calls[host.calls.size() - 2], "progress off");
    // One pump per 32768 bytes written, then one per 1 MiB read back.
    EXPECT_EQ(host.pumpCount, 32 + 3 + 1 + 2);
    EXPECT_EQ(host.details, (std::vector<std::string>{"Writing " + (folder / "image.img").string() + " to " + target,
                                                      "Reading " + target + " back"}));
}

TEST_F(WriteImageTest, CancelHidesTheBarButTheCopyRunsToTheEnd) {
    TargetFile("volume.img", 3 * 1048576);
    auto image = Image(3 * 1048576, 8);
    // Cancels at every pump, in the writing as well as in the reading back. A target left half
    // written would be worse than a finished one, so the outcome is still Done.
    host.onPump = [&] { session.Cancel(); };
    std::string target = (folder / "volume.img").string();
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Done);
    EXPECT_EQ(ReadFile(target), image);
    // 3 MiB make 96 chunks of 32768 written and 3 of 1 MiB read back, so neither half was cut
    // short.
    EXPECT_EQ(host.pumpCount, 96 + 3);
}

TEST_F(WriteImageTest, AnImageLargerThanATargetFileIsRefusedAndTheFileNeverGrows) {
    auto old = TargetFile("volume.img", 1048576);
    Image(64 * 1048576);
    std::string target = (folder / "volume.img").string();
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Failed);
    // The log ends with the refusal: the size is checked before the question about unknown
    // contents and before the progress bar appears. The amounts count millions of bytes, so
    // 67108864 reads as 67 MB and 1048576 as 1 MB.
    EXPECT_EQ(host.calls, (std::vector<std::string>{Confirm(target), "image",
                                                    "box error: The image holds 67 MB; the disk holds 1 MB."}));
    EXPECT_EQ(ReadFile(target), old);

    // One byte more than the target: the rounded amounts would read alike.
    host.calls.clear();
    Image(1048577);
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{"error: The image holds 1048577 bytes; the disk holds 1048576 bytes."});
    EXPECT_EQ(ReadFile(target), old);
}

// No to either question leaves the target as it was; an image of a known file system is asked
// about only once more, naming both.
TEST_F(WriteImageTest, NoToTheQuestionsAfterTheImageLeavesTheTarget) {
    auto old = TargetFile("volume.img", 2 * 1048576);
    std::string target = (folder / "volume.img").string();
    Image(100'000);
    // The replies are used in the order of the questions: yes to erasing the disk, no to the
    // unknown contents.
    host.confirmReplies = {true, false};
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, (std::vector<std::string>{Confirm(target), "image", kUnknownContents}));

    host.calls.clear();
    host.confirmReplies = {true, true, false};
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Cancelled);
    ASSERT_EQ(host.calls.size(), 4u);
    // 100000 bytes are 97.7 units of 1024, shown as 97 KB with the fraction dropped.
    EXPECT_TRUE(host.calls[3].starts_with("confirm, No default: Write image.img (97 KB) over "));

    host.calls.clear();
    const fs::path floppy = testing::FixtureImage("fat12-floppy");
    host.imageReply = floppy.string();
    // Two replies are enough here: the FAT12 image is recognised, so the second one answers the
    // final question.
    host.confirmReplies = {true, false};
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Cancelled);
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_TRUE(host.calls[2].starts_with("confirm, No default: Write fat12-floppy.img (")) << host.calls[2];
    EXPECT_EQ(ReadFile(target), old);
}

TEST_F(WriteImageTest, AReadBackThatDiffersSaysWhichBytes) {
    TargetFile("volume.img", 4 * 1048576);
    auto image = Image(3 * 1048576, 31);
    std::string target = (folder / "volume.img").string();
    // Once the reading back has begun, bytes of a later megabyte change on the target, as a
    // failing card that drops writes would show them.
    bool changed = false;
    host.onPump = [&] {
        // The second detail text is set when the reading back begins, so fewer than two means that
        // the copy is still writing and a change now could be overwritten. The flag keeps the
        // damage to a single time.
        if (changed || host.details.size() < 2) return;
        // Opening for both reading and writing keeps the file's other bytes; an output-only stream
        // would truncate it. The stream closes when the hook returns, so the change is there
        // before the third megabyte is read.
        std::fstream file(target, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(2 * 1048576 + 100);
        std::vector<char> other(100);
        // Inverting the image's bytes makes each of the 100 differ, so the reported range is
        // exact: 2097152 + 100 = 2097252 up to and including 2097351.
        for (std::size_t at = 0; at < other.size(); ++at) other[at] = static_cast<char>(~image[2 * 1048576 + 100 + at]);
        file.write(other.data(), static_cast<std::streamsize>(other.size()));
        changed = true;
    };
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Failed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Wrote 3 MB to " + target +
                                                     " and read it back: bytes 2097252 to 2097351 differ from the "
                                                     "image."});
}

TEST_F(WriteImageTest, CommandsStartedFromInsideThePumpAreRefused) {
    TargetFile("volume.img", 100'000);
    Image(100'000);
    std::vector<CommandOutcome> nested;
    // Each pump tries all three commands on the session that is already busy. They must be refused
    // before they ask or touch anything, or they would disturb the copy that is under way.
    host.onPump = [&] {
        DriveSizeMap sizes;
        nested.push_back(OnCreateImage(session, *host.imageReply, sizes));
        nested.push_back(OnWriteImage(session, *host.imageReply, system));
        nested.push_back(session.OnScanDisk(*host.imageReply));
    };
    ASSERT_EQ(OnWriteImage(session, (folder / "volume.img").string(), system), CommandOutcome::Done);
    // Without this the loop below would pass even if the pump had never run.
    ASSERT_FALSE(nested.empty());
    for (CommandOutcome outcome : nested) EXPECT_EQ(outcome, CommandOutcome::Refused);
    EXPECT_EQ(ReadFile(folder / "volume.img"), ReadFile(*host.imageReply));
}

TEST_F(WriteImageTest, EarlyAnswersEndBeforeAnythingIsWritten) {
    auto old = TargetFile("volume.img", 100'000);
    Image(50'000);
    std::string target = (folder / "volume.img").string();

    // No selected disk ends the command before its first question.
    EXPECT_EQ(OnWriteImage(session, std::nullopt, system), CommandOutcome::Failed);
    EXPECT_EQ(host.calls, std::vector<std::string>{"box error: Select a disk first!"});

    host.calls.clear();
    host.confirmReply = false;
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, std::vector<std::string>{Confirm(target)});

    host.calls.clear();
    host.confirmReply = true;
    // An empty reply stands for a dialog closed without a choice, which counts as cancelled and
    // not as failed.
    host.imageReply.reset();
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Cancelled);
    EXPECT_EQ(host.calls, (std::vector<std::string>{Confirm(target), "image"}));

    // The volume is opened before the dialog: a missing one never shows it.
    host.calls.clear();
    EXPECT_EQ(OnWriteImage(session, (folder / "none.img").string(), system), CommandOutcome::Failed);
    // The error number 2 is ENOENT. It follows the first question directly, without an "image"
    // entry between them.
    EXPECT_EQ(host.calls, (std::vector<std::string>{Confirm((folder / "none.img").string()), "system: 2"}));

    host.calls.clear();
    host.imageReply = (folder / "no-image.img").string();
    EXPECT_EQ(OnWriteImage(session, target, system), CommandOutcome::Failed);
    EXPECT_EQ(host.calls, (std::vector<std::string>{Confirm(target), "image", "system: 2"}));
    EXPECT_EQ(ReadFile(target), old);
}

// An image of zero bytes is a success, not an error: no chunk is written or read back, so the pump
// never runs.
TEST_F(WriteImageTest, AnEmptyImageWritesNothing) {
    auto old = TargetFile("volume.img", 70'000);
    Image(0);
    std::string target = (folder / "volume.img").string();
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Done);
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{"product: Wrote 0 bytes to " + target + " and read it back: identical."});
    EXPECT_EQ(host.pumpCount, 0);
}

// Target and image are the same path here; writing would have the command read from the file it is
// overwriting.
TEST_F(WriteImageTest, TheImageItselfIsRefused) {
    auto image = Image(40'000);
    ASSERT_EQ(OnWriteImage(session, *host.imageReply, system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, the image file and the disk are the same!"});
    EXPECT_EQ(ReadFile(*host.imageReply), image);
}

// A target that takes no more bytes: the file-size limit of this process stands for a full
// disk (/dev/full, a character device, is refused as no volume before anything is written).
TEST_F(WriteImageTest, AFullTargetEndsWithTheSystemText) {
    TargetFile("volume.img", 4 * 1048576);
    auto image = Image(3 * 1048576);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Leaves room for the first 32 chunks, 1048576 bytes, and for 4096 bytes of the next, so the
    // failure comes in the middle of a chunk. Only the soft limit is lowered, which lets the
    // process raise it again.
    limited.rlim_cur = 1048576 + 4096;
    // By default SIGXFSZ ends the process. With the signal ignored, the write fails with EFBIG
    // instead, which the command can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is kept and checked only after the limit and the signal handler are restored; an
    // assertion failing here would leave both in force for the tests that follow.
    const CommandOutcome outcome = OnWriteImage(session, (folder / "volume.img").string(), system);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(outcome, CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: " + std::to_string(EFBIG)});
    EXPECT_EQ(host.calls.back(), "system: " + std::to_string(EFBIG));
    auto now = ReadFile(folder / "volume.img");
    ASSERT_GE(now.size(), 1048576u);
    EXPECT_EQ(Slice(now, 0, 1048576), Slice(image, 0, 1048576)) << "the chunks before the failure are written";
}

TEST_F(WriteImageTest, AFailedReadOfTheImageIsReported) {
    auto old = TargetFile("volume.img", 4 * 1048576);
    auto source = std::make_shared<MemoryVolume>(PatternBytes(3 * 1048576, 21));
    // The unreadable range starts 512 bytes into the second megabyte, so the first one can be
    // copied before the read fails.
    source->FailReadsAt(1048576 + 512, 512, EIO);
    testing::UseMemoryVolume(session, source);
    host.imageReply = "/images/any.img";
    std::string target = (folder / "volume.img").string();
    ASSERT_EQ(OnWriteImage(session, target, system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: 5"});
    auto now = ReadFile(target);
    EXPECT_EQ(Slice(now, 0, 1048576), Slice(source->bytes(), 0, 1048576));
    // Nothing of the second megabyte reaches the target, not even the 512 readable bytes before
    // the bad range.
    EXPECT_EQ(Slice(now, 1048576, 1048576), Slice(old, 1048576, 1048576));
}

TEST_F(WriteImageTest, TheSystemVolumeIsRefusedAfterTheConfirmation) {
    // A fake tree in which /dev/sdz2 holds "/": writing it or its disk is refused.
    fs::path sys = folder / "sys";
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    };
    write(sys / "devices" / "sdz" / "size", "1000");
    write(sys / "devices" / "sdz" / "dev", "65:144");
    write(sys / "devices" / "sdz" / "sdz2" / "size", "800");
    write(sys / "devices" / "sdz" / "sdz2" / "dev", "65:146");
    write(sys / "devices" / "sdz" / "sdz2" / "partition", "2");
    fs::create_directories(sys / "class" / "block");
    // Links from class/block into the device tree, as the real sysfs has them. The partition's
    // folder lies inside the disk's, which is how sdz2 is known to belong to sdz.
    fs::create_directory_symlink("../../devices/sdz", sys / "class" / "block" / "sdz");
    fs::create_directory_symlink("../../devices/sdz/sdz2", sys / "class" / "block" / "sdz2");
    // The 65:146 here is the number in sdz2's dev file, which ties the mount at "/" to that
    // partition.
    SetMounts("27 1 65:146 / / rw - ext4 /dev/sdz2 rw\n");
    WriteImageSystem fake{{(sys / "class" / "block").string(), mountInfo.string()}, UnmountFolder};
    Image(1000);
    for (const char* path : {"/dev/sdz2", "/dev/sdz"}) {
        host.calls.clear();
        EXPECT_EQ(OnWriteImage(session, path, fake), CommandOutcome::Failed);
        // The refusal comes after the first question and before the image dialog, for the
        // partition and for the whole disk alike.
        EXPECT_EQ(host.calls, (std::vector<std::string>{
                                  Confirm(path), "box error: Sorry, can't write image to the current system drive!"}));
    }
}

TEST(WriteImagePosition, PercentOfTheImage) {
    // The fraction is dropped, so 1 of 3 gives 33. A length of zero gives 100 and is never divided
    // by.
    EXPECT_EQ(WriteImagePosition(32768, 65536), 50);
    EXPECT_EQ(WriteImagePosition(65536, 65536), 100);
    EXPECT_EQ(WriteImagePosition(1, 3), 33);
    EXPECT_EQ(WriteImagePosition(10, 0), 100);
}

// --- on loop devices: real block devices, exclusive opens and mounts ---

class WriteImageLoopTest : public WriteImageTest {
protected:
    // Stays empty until SetUp has attached a device, as a LoopDevice cannot be made without one.
    // It is detached when the fixture is destroyed.
    std::optional<testing::LoopDevice> loop;
    std::vector<std::uint8_t> deviceBytes;

    void SetUp() override {
        WriteImageTest::SetUp();
        deviceBytes = TargetFile("device.bin", 2 * 1048576);
        std::string whyNot;
        auto attached = testing::LoopDevice::Attach(folder / "device.bin", whyNot);
        // Skipping in SetUp also keeps the test body from running, so the tests may use loop
        // without checking it.
        if (!attached) GTEST_SKIP() << whyNot;
        // LoopDevice has no assignment, so it is moved into place by construction. The move clears
        // the path in attached, whose destructor would otherwise detach the device at the end of
        // SetUp.
        loop.emplace(std::move(*attached));
    }
    // Reads the file behind the device, so the checks do not depend on the device the command has
    // just read back itself.
    std::vector<std::uint8_t> DeviceNow() { return ReadFile(folder / "device.bin"); }
};

TEST_F(WriteImageLoopTest, WritesOntoALoopDeviceAndReadsItBack) {
    // 1213952 bytes are a whole number of 512-byte sectors, but the last chunk holds only 1536.
    // Divided by 1048576 that is 1.157, shown as 1.1 MB.
    auto image = Image(1048576 + 32768 * 5 + 512 * 3);
    ASSERT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Done);
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{"product: Wrote 1.1 MB to " + loop->path() + " and read it back: identical."});
    auto now = DeviceNow();
    EXPECT_EQ(Slice(now, 0, image.size()), image);
    EXPECT_EQ(Slice(now, image.size(), now.size() - image.size()),
              Slice(deviceBytes, image.size(), now.size() - image.size()));
}

TEST_F(WriteImageLoopTest, AnImageLongerThanTheDeviceIsRefusedBeforeAnyWrite) {
    Image(3 * 1048576 + 1000);
    ASSERT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: The image holds 3 MB; the disk holds 2 MB."});
    EXPECT_EQ(DeviceNow(), deviceBytes);
}

TEST_F(WriteImageLoopTest, AMountThatCannotBeUnmountedStopsTheCommand) {
    fs::path mountPoint = folder / "mnt";
    fs::create_directories(mountPoint);
    // The root is put on another device, so the system-drive check lets the loop device pass. The
    // number 7:99 is not read from the device; the second row is tied to it by the path in its
    // source column.
    SetMounts("27 1 254:0 / / rw - ext4 /dev/vda rw\n90 27 7:99 / " + mountPoint.string() + " rw - ext4 " +
              loop->path() + " rw\n");
    Image(100'000);
    // The folder is no mount point, so umount2 refuses it (EINVAL) as it refuses a busy one.
    ASSERT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: " + std::to_string(EINVAL)});
    EXPECT_EQ(DeviceNow(), deviceBytes);

    // Every mount is taken off before the device is written.
    host.calls.clear();
    std::vector<std::string> unmounted;
    // A copy with only the unmounting replaced: it notes the folder and reports success. The mount
    // exists only in the table, so the device can then really be opened and written.
    WriteImageSystem watched = system;
    watched.unmount = [&](const std::string& point) -> Status {
        unmounted.push_back(point);
        return {};
    };
    ASSERT_EQ(OnWriteImage(session, loop->path(), watched), CommandOutcome::Done);
    EXPECT_EQ(unmounted, std::vector<std::string>{mountPoint.string()});
}

TEST_F(WriteImageLoopTest, ADeviceHeldByAnotherIsRefusedByTheExclusiveOpen) {
    // On Linux, O_EXCL without O_CREAT claims a block device, and a second exclusive open fails
    // with EBUSY even though this one only reads.
    int holder = ::open(loop->path().c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0);
    Image(100'000);
    // An expectation and not an assertion, so that the holder is closed even when the outcome is
    // wrong.
    EXPECT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    ::close(holder);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"system: " + std::to_string(EBUSY)});
    EXPECT_EQ(DeviceNow(), deviceBytes);
}

TEST_F(WriteImageLoopTest, TheRootDeviceAndTheFileBehindTheDeviceAreRefused) {
    SetMounts("27 1 7:250 / / rw - ext4 " + loop->path() + " rw\n");
    Image(1000);
    EXPECT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, can't write image to the current system drive!"});

    // Clears the root mount, so that the refusals below come from comparing image and target and
    // not from the system-drive check.
    SetMounts("");
    host.calls.clear();
    // The image is now the file behind the device: the two paths differ, yet writing one changes
    // the other. The last case gives the device's own path for both.
    host.imageReply = (folder / "device.bin").string();
    EXPECT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, the image file and the disk are the same!"});
    host.calls.clear();
    host.imageReply = loop->path();
    EXPECT_EQ(OnWriteImage(session, loop->path(), system), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), std::vector<std::string>{"error: Sorry, the image file and the disk are the same!"});
    EXPECT_EQ(DeviceNow(), deviceBytes);
}

}  // namespace
}  // namespace kestrova
