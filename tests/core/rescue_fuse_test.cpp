// Create rescue image against real I/O errors: the image is served by a FUSE file system that
// fails reads over chosen byte ranges with EIO, so the rescue reads through the kernel (with
// O_DIRECT where it is taken) exactly as it reads a failing disk; and through a loop device on
// top of it, a block device whose reads fail. Skips where FUSE or losetup is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "imaging/rescue_image.h"
#include "imaging/rescue_messages.h"
#include "imaging_loop_device.h"
#include "imaging_test_support.h"
#include "rescue_test_support.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::BadRangeCase;
using testing::ByteRange;
using testing::FaultyMount;
using testing::kMiB;
using testing::kRescueVolumeSize;
using testing::PatternBytes;
using testing::ReadFile;
using testing::RecordingHost;

class RescueFuseTest : public ::testing::Test {
protected:
    // The order of the members matters: the session is built on host, and out on folder. The mount
    // comes last, so it is destroyed first.
    RecordingHost host;
    RecoverySession session{host};
    fs::path folder = testing::TempDir("rescue-fuse");
    fs::path out = folder / "out";
    std::vector<std::uint8_t> source;
    std::optional<FaultyMount> mount;

    void SetUp() override {
        fs::create_directories(out);
        host.folderReply = out.string();
    }

    // Serves a patterned volume whose reads fail over bad; skips the test where FUSE is missing.
    void Serve(const std::vector<ByteRange>& bad, std::uint64_t size = kRescueVolumeSize) {
        source = PatternBytes(size, 9);
        testing::WriteFile(folder / "source.img", source);
        std::string whyNot;
        std::optional<FaultyMount> mounted = FaultyMount::Mount(folder / "source.img", bad, folder, whyNot);
        // GTEST_SKIP returns from Serve only and not from the test that called it, so a test must
        // check IsSkipped() right after the call; otherwise it would use an empty mount.
        if (!mounted) GTEST_SKIP() << "Skipped: " << whyNot;
        mount.emplace(std::move(*mounted));
    }
    fs::path Image() const { return out / "disk_disk.img"; }
    fs::path Map() const { return out / "disk_disk.map"; }
};

TEST_F(RescueFuseTest, TheServedFileFailsReadsOverTheBadRangesOnly) {
    Serve({{kMiB, 512}});
    if (IsSkipped()) return;
    int fd = ::open(mount->file().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> sector(512);
    // The last sector before the bad range reads in full and the first one in it fails, so the
    // faults start at the exact byte.
    EXPECT_EQ(::pread(fd, sector.data(), sector.size(), static_cast<off_t>(kMiB - 512)), 512);
    errno = 0;
    EXPECT_EQ(::pread(fd, sector.data(), sector.size(), static_cast<off_t>(kMiB)), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
}

class RescueFuseRangeTest : public RescueFuseTest, public ::testing::WithParamInterface<BadRangeCase> {};

TEST_P(RescueFuseRangeTest, CopiesEveryReadableByteAndMapsTheBadSectors) {
    Serve(GetParam().bad);
    if (IsSkipped()) return;
    ASSERT_EQ(OnCreateRescueImage(session, mount->file().string()), CommandOutcome::Done);
    testing::ExpectRescued(ReadFile(Image()), source, GetParam().bad, Map());
}

INSTANTIATE_TEST_SUITE_P(Cases, RescueFuseRangeTest, ::testing::ValuesIn(testing::BadRangeCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RescueFuseTest, CancelThenResumeGivesTheWholeRescue) {
    // Two ranges of 1024 and 512 bytes: the resumed rescue has to report their sum, 1536, in its
    // message.
    const std::vector<ByteRange> bad{{2 * kMiB + 4096, 1024}, {7 * kMiB, 512}};
    Serve(bad);
    if (IsSkipped()) return;
    // Cancelling from inside the pump stops the copy partway without a second thread. The checks
    // after it need both finished and untried bytes, or there would be nothing to resume.
    host.onPump = [&] {
        if (host.pumpCount == 4) session.Cancel();
    };
    ASSERT_EQ(OnCreateRescueImage(session, mount->file().string()), CommandOutcome::Cancelled);
    auto stopped = LoadRescueMap(Map().string());
    ASSERT_TRUE(stopped.ok() && stopped->has_value());
    EXPECT_GT((*stopped)->Bytes(AreaStatus::Finished), 0u);
    EXPECT_GT((*stopped)->Bytes(AreaStatus::NonTried), 0u);

    // A new host and session share nothing with the first but the output folder, so the resumed
    // rescue has only the stored map and image to go on.
    RecordingHost again;
    again.folderReply = out.string();
    RecoverySession resumed(again);
    ASSERT_EQ(OnCreateRescueImage(resumed, mount->file().string()), CommandOutcome::Done);
    testing::ExpectRescued(ReadFile(Image()), source, bad, Map());
    EXPECT_EQ(again.Boxes(), std::vector<std::string>{"product: " + ToUtf8(FormatRescueSaved(Image().string(), 1536))});
}

TEST_F(RescueFuseTest, AResumeWithTheMapOfAnotherDiskIsRefused) {
    Serve({{kMiB, 512}});
    if (IsSkipped()) return;
    // The map is one sector longer than the served volume and lies where the rescue looks for its
    // own. The filler image beside it must come through byte for byte: the refusal has to come
    // before anything is written to it.
    ASSERT_TRUE(StoreRescueMap(Map().string(), RescueMap(kRescueVolumeSize + 512)).ok());
    testing::WriteFile(Image(), std::vector<std::uint8_t>(4096, 0xEE));
    EXPECT_EQ(OnCreateRescueImage(session, mount->file().string()), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(),
              std::vector<std::string>{
                  "error: " + ToUtf8(FormatMapOtherSize(Map().string(), kRescueVolumeSize + 512, kRescueVolumeSize))});
    EXPECT_EQ(ReadFile(Image()), std::vector<std::uint8_t>(4096, 0xEE));
}

TEST_F(RescueFuseTest, TheCommandLineRescuesAndSaysHowManyBytesCouldNotBeRead) {
    Serve({{3 * kMiB, 4096}});
    if (IsSkipped()) return;
    std::string output, errors;
    // Unreadable bytes don't make the command fail: it exits with 0 and gives their number on the
    // error stream.
    EXPECT_EQ(
        testing::RunCliProcess({"image", "create", "--rescue", mount->file().string(), out.string()}, &output, &errors),
        0)
        << errors;
    EXPECT_EQ(errors, "Image file '" + Image().string() + "' has been saved; 4096 bytes could not be read.\n");
    testing::ExpectRescued(ReadFile(Image()), source, {{3 * kMiB, 4096}}, Map());
    // Run again, the map says everything is settled: nothing is read, the summary is the same.
    EXPECT_EQ(
        testing::RunCliProcess({"image", "create", "--rescue", "--retries", "1", mount->file().string(), out.string()},
                               &output, &errors),
        0);
    EXPECT_EQ(errors, "Image file '" + Image().string() + "' has been saved; 4096 bytes could not be read.\n");
    EXPECT_NE(testing::RunCliProcess({"image", "create", "--retries", "1", mount->file().string(), out.string()},
                                     &output, &errors),
              0);
}

TEST_F(RescueFuseTest, CtrlCStopsTheCommandLineWithTheMapStoredAndTheSameCommandGoesOn) {
    // 64 Ki bad sectors: each is read on its own, so the rescue is still running at Ctrl-C.
    const std::vector<ByteRange> bad{{8 * kMiB, 32 * kMiB}};
    // The size is given here because the bad range ends at 40 MiB; 48 MiB leaves 8 MiB readable on
    // each side of it.
    Serve(bad, 48 * kMiB);
    if (IsSkipped()) return;
    pid_t cli =
        testing::SpawnQuietly({KESTROVA_CLI_PATH, "image", "create", "--rescue", mount->file().string(), out.string()});
    // Nothing but a real process id may reach kill below: 0 would signal the test's own process
    // group, and -1 every process it has the right to signal.
    ASSERT_GT(cli, 0);
    // The map is stored before the first read, after the Ctrl-C handler is in place.
    for (int attempt = 0; attempt < 500 && !fs::exists(Map()); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(cli, SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual status of a command ended by Ctrl-C.
    EXPECT_EQ(testing::WaitForExit(cli), 130);
    auto stopped = LoadRescueMap(Map().string());
    ASSERT_TRUE(stopped.ok() && stopped->has_value());
    // Fewer than 48 MiB settled shows that the signal came in time; a finished rescue would leave
    // the second run nothing to do.
    EXPECT_LT((*stopped)->Bytes(AreaStatus::Finished) + (*stopped)->Bytes(AreaStatus::BadSector), 48 * kMiB);

    std::string output, errors;
    EXPECT_EQ(
        testing::RunCliProcess({"image", "create", "--rescue", mount->file().string(), out.string()}, &output, &errors),
        0)
        << errors;
    testing::ExpectRescued(ReadFile(Image()), source, bad, Map());
}

// A read-only loop device over the served file, detached at the end.
class ReadOnlyLoop {
public:
    static std::optional<ReadOnlyLoop> Attach(const fs::path& file, std::string& whyNot) {
        if (geteuid() != 0) {
            whyNot = "loop devices need root; this run is not root";
            return std::nullopt;
        }
        std::string device;
        fs::path scratch = file.parent_path().parent_path() / "losetup.out";
        // --find takes the first free device and --show prints its name, which ends up in device.
        // The name is needed later to open and detach it, so the output is checked as well as the
        // status.
        int status =
            testing::RunProgram({"losetup", "--find", "--show", "--read-only", file.string()}, &device, scratch);
        if (status != 0 || !device.starts_with("/dev/loop")) {
            whyNot =
                "losetup is not available or could not attach a loop device (status " + std::to_string(status) + ")";
            return std::nullopt;
        }
        return ReadOnlyLoop(device, scratch);
    }
    ReadOnlyLoop(ReadOnlyLoop&& other) noexcept : path_(std::move(other.path_)), scratch_(other.scratch_) {
        // Attach moves a temporary into the optional it returns. With its path emptied, the
        // temporary's destructor leaves the device attached.
        other.path_.clear();
    }
    // A copy would detach the same device twice, and an assignment would first have to detach the
    // one held so far, so a loop can only be moved into a new object.
    ReadOnlyLoop(const ReadOnlyLoop&) = delete;
    ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;
    ReadOnlyLoop& operator=(ReadOnlyLoop&&) = delete;
    ~ReadOnlyLoop() {
        if (!path_.empty()) testing::RunProgram({"losetup", "-d", path_}, nullptr, scratch_);
    }
    const std::string& path() const { return path_; }

private:
    ReadOnlyLoop(std::string path, fs::path scratch) : path_(std::move(path)), scratch_(std::move(scratch)) {}
    std::string path_;
    fs::path scratch_;
};

TEST_F(RescueFuseTest, ALoopDeviceWithFailingSectorsIsRescuedSectorExact) {
    // Both ranges start on a sector but off a 4096-byte boundary: 7 * 512 = 3584 and 11 * 512 =
    // 5632. A rescue that gave up whole 4096-byte blocks would lose readable sectors beside them.
    const std::vector<ByteRange> bad{{3 * kMiB + 7 * 512, 8192}, {5 * kMiB + 11 * 512, 512}};
    Serve(bad);
    if (IsSkipped()) return;
    std::string whyNot;
    // A local of the test, so the device is detached before the fixture's mount goes from under
    // it.
    std::optional<ReadOnlyLoop> loop = ReadOnlyLoop::Attach(mount->file(), whyNot);
    if (!loop) GTEST_SKIP() << "Skipped: " << whyNot;
    ASSERT_EQ(OnCreateRescueImage(session, loop->path()), CommandOutcome::Done);
    // The output is named after the device: /dev/loop3 gives disk_loop3.img and disk_loop3.map, so
    // Image() and Map() don't fit here.
    const std::string name = fs::path(loop->path()).filename().string();
    testing::ExpectRescued(ReadFile(out / ("disk_" + name + ".img")), source, bad, out / ("disk_" + name + ".map"));
}

}  // namespace
}  // namespace kestrova
