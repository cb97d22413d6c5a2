// A device the user may not open is asked of the broker (udisks2 on a desktop) after the
// system refuses it; the answer is kept, so the user is asked once per device, and a refusal
// shows the system's text before "Can't open the disk". The broker here is a fake that opens
// the device itself; the refusal comes from a device node of mode 0600 read with a file-system
// user id other than root's.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/text.h"
#include "disks/udisks_broker.h"
#include "imaging/image_target.h"
#include "imaging/rescue_source.h"
#include "imaging_loop_device.h"
#include "recovery/session.h"
#include "support/fixtures.h"
#include "support/recording_host.h"
#include "volume/device_broker.h"
#include "volume/fd_volume.h"

namespace kestrova {
namespace {

constexpr uid_t kNobody = 65534;

// File-system checks of this thread as another user: root's override of permissions goes
// with the file-system user id, and comes back with it.
class WithoutRootAccess {
public:
    WithoutRootAccess() {
        (void)::setfsgid(kNobody);
        (void)::setfsuid(kNobody);
    }
    ~WithoutRootAccess() {
        (void)::setfsuid(0);
        (void)::setfsgid(0);
    }
    WithoutRootAccess(const WithoutRootAccess&) = delete;
    WithoutRootAccess& operator=(const WithoutRootAccess&) = delete;
};

class WithRootAccess {
public:
    WithRootAccess() {
        (void)::setfsuid(0);
        (void)::setfsgid(0);
    }
    ~WithRootAccess() {
        (void)::setfsgid(kNobody);
        (void)::setfsuid(kNobody);
    }
    WithRootAccess(const WithRootAccess&) = delete;
    WithRootAccess& operator=(const WithRootAccess&) = delete;
};

// Opens what it is asked for as root would, or refuses with the code it was given.
class FakeBroker final : public DeviceBroker {
public:
    std::vector<std::string> asked;  // "open <flags>" / "unmount <path>"
    std::optional<int> refusal;

    std::optional<int> quietRefusal;  // polkit no longer remembers the password

    Result<int> OpenDevice(const std::string& devicePath, int flags) override {
        asked.push_back("open " + FlagsText(flags));
        if (refusal) return SystemError(*refusal, "refused");
        return OpenAsRoot(devicePath, flags);
    }
    Result<int> OpenDeviceWithoutAsking(const std::string& devicePath, int flags) override {
        asked.push_back("quiet " + FlagsText(flags));
        if (quietRefusal) return SystemError(*quietRefusal, "refused without asking");
        return OpenAsRoot(devicePath, flags);
    }
    static Result<int> OpenAsRoot(const std::string& devicePath, int flags) {
        WithRootAccess root;
        const int fd = ::open(devicePath.c_str(), flags | O_CLOEXEC);
        if (fd < 0) return SystemError(errno, "fake broker open");
        return fd;
    }
    Status Unmount(const std::string& devicePath) override {
        asked.push_back("unmount " + devicePath);
        return {};
    }

    static std::string FlagsText(int flags) {
        std::string text = (flags & O_ACCMODE) == O_WRONLY ? "w" : (flags & O_ACCMODE) == O_RDWR ? "rw" : "r";
        if (flags & O_EXCL) text += "+excl";
        if (flags & O_DIRECT) text += "+direct";
        return text;
    }
};

// A loop device over a copy of a fixture, reached through a node of its own that only root
// may open; the fake broker is installed for the test's length.
class DeviceBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto folder = testing::TempDir("device-broker");
        image_ = folder / "card.img";
        std::filesystem::copy_file(testing::FixtureImage("fat16-card"), image_);
        std::string whyNot;
        auto attached = testing::LoopDevice::Attach(image_, whyNot);
        if (!attached) GTEST_SKIP() << whyNot;
        loop_.emplace(std::move(*attached));
        struct stat info {};
        ASSERT_EQ(::stat(loop_->path().c_str(), &info), 0);
        // The node sits in a folder every user may pass through (the tests' own folder is
        // root's alone), so that only the node's mode refuses the user.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-broker-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        open_ = pattern;
        std::filesystem::permissions(open_, std::filesystem::perms::all);
        node_ = (open_ / "card-node").string();
        if (::mknod(node_.c_str(), S_IFBLK | 0600, info.st_rdev) != 0)
            GTEST_SKIP() << "can't make a device node here (mknod: " << std::strerror(errno) << ")";
        {
            WithoutRootAccess user;
            const int fd = ::open(node_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            if (fd >= 0 || errno != EACCES)
                GTEST_SKIP() << "a file-system user id other than root's still opens the node here";
        }
        restoreFolder_ = open_ / "restored";
        std::filesystem::create_directory(restoreFolder_);
        std::filesystem::permissions(restoreFolder_, std::filesystem::perms::all);
        broker_ = std::make_shared<FakeBroker>();
        InstallDeviceBroker(broker_);
    }
    void TearDown() override {
        InstallDeviceBroker(nullptr);
        std::error_code ignored;
        if (!open_.empty()) std::filesystem::remove_all(open_, ignored);
    }

    std::filesystem::path image_;
    std::optional<testing::LoopDevice> loop_;
    std::filesystem::path open_;  // a folder any user may pass through
    std::string node_;
    std::filesystem::path restoreFolder_;  // any user may write here
    std::shared_ptr<FakeBroker> broker_;
};

TEST_F(DeviceBrokerTest, AUserWithoutAccessScansAndRestoresAfterOneQuestion) {
    testing::RecordingHost host;
    RecoverySession session(host);
    WithoutRootAccess user;
    ASSERT_EQ(session.OnScanDisk(node_), CommandOutcome::Done) << ::testing::PrintToString(host.Boxes());
    ASSERT_EQ(session.OnScanDisk(node_), CommandOutcome::Done);
    std::size_t row = 0;
    while (row < session.foundFiles().size() && ToUtf8(session.foundFiles()[row].longName) != "Holiday photo.jpg")
        ++row;
    ASSERT_LT(row, session.foundFiles().size());
    const auto output = restoreFolder_ / "photo.jpg";
    host.saveReply = output.string();
    ASSERT_EQ(session.OnRestoreFile(row, node_), CommandOutcome::Done) << ::testing::PrintToString(host.Boxes());
    EXPECT_EQ(testing::Sha256OfFile(output), "53c04a8a3ac5cf5ce2294242f7b624fb3d988b8c2d7bdde57d71c4ac2bb29a70");
    EXPECT_EQ(broker_->asked, std::vector<std::string>{"open r"}) << "two scans and a restore, one question";
}

TEST_F(DeviceBrokerTest, ADeviceTheUserCanOpenIsNeverAskedAbout) {
    testing::RecordingHost host;
    RecoverySession session(host);
    ASSERT_EQ(session.OnScanDisk(node_), CommandOutcome::Done);
    EXPECT_TRUE(broker_->asked.empty());
}

TEST_F(DeviceBrokerTest, WithoutABrokerTheRefusalIsTheSystems) {
    InstallDeviceBroker(nullptr);
    testing::RecordingHost host;
    RecoverySession session(host);
    WithoutRootAccess user;
    EXPECT_EQ(session.OnScanDisk(node_), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"system: 13", "product: Can't open the disk"}));
}

// Write image asks for write access at its open and for exclusive access after the unmount,
// each time: a kept writable descriptor would hold the device for the window's life.
TEST_F(DeviceBrokerTest, WriteAccessIsAskedForEachTimeAndExclusiveAtTheClaim) {
    WithoutRootAccess user;
    for (int round = 0; round < 2; ++round) {
        auto target = ImageTarget::Open(node_);
        ASSERT_TRUE(target.ok()) << target.error().context;
        ASSERT_TRUE((*target)->Claim().ok());
    }
    EXPECT_EQ(broker_->asked, (std::vector<std::string>{"open w", "open w+excl", "open w", "open w+excl"}));
}

TEST_F(DeviceBrokerTest, ARescueAsksForDirectReadsBesideTheBufferedOnes) {
    WithoutRootAccess user;
    auto source = OpenRescueSource(node_);
    ASSERT_TRUE(source.ok()) << source.error().context;
    EXPECT_EQ(broker_->asked, (std::vector<std::string>{"open r", "open r+direct"}));
}

// Around a bad sector the reads go block by block past the page cache, through a direct
// descriptor of their own; for a device only the broker opens, that one is asked for without a
// prompt, and where polkit no longer remembers the password the reads go through the cache.
struct DirectRetryCase {
    const char* name;
    std::optional<int> quietRefusal;
};

class DirectRetryTest : public DeviceBrokerTest, public ::testing::WithParamInterface<DirectRetryCase> {};

TEST_P(DirectRetryTest, ReadsTheBlockAndAsksTheBrokerOnceWithoutAPrompt) {
    broker_->quietRefusal = GetParam().quietRefusal;
    const std::vector<std::uint8_t> image = testing::FixtureBytes("fat16-card");
    WithoutRootAccess user;
    auto volume = FdVolume::Open(node_);
    ASSERT_TRUE(volume.ok()) << volume.error().context;
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{4096}}) {
        std::vector<std::uint8_t> block(512);
        auto read = (*volume)->RetryAt(offset, block);
        ASSERT_TRUE(read.ok()) << read.error().context;
        ASSERT_EQ(read.value(), block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    EXPECT_EQ(broker_->asked, (std::vector<std::string>{"open r", "quiet r+direct"}));
}

INSTANTIATE_TEST_SUITE_P(Answers, DirectRetryTest,
                         ::testing::Values(DirectRetryCase{"PasswordRemembered", std::nullopt},
                                           DirectRetryCase{"PasswordForgotten", EACCES}),
                         [](const ::testing::TestParamInfo<DirectRetryCase>& param) {
                             return std::string(param.param.name);
                         });

// However the broker says no (polkit's refusal, a dismissed prompt, no agent, no answer in
// time, a device it does not know), the user sees the system's refusal and the failed step.
struct RefusalCase {
    const char* name;
    int brokerCode;
};

class BrokerRefusalTest : public DeviceBrokerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BrokerRefusalTest, ShowsPermissionDeniedThenCantOpenTheDisk) {
    broker_->refusal = GetParam().brokerCode;
    testing::RecordingHost host;
    RecoverySession session(host);
    WithoutRootAccess user;
    EXPECT_EQ(session.OnScanDisk(node_), CommandOutcome::Failed);
    EXPECT_EQ(host.Boxes(), (std::vector<std::string>{"system: 13", "product: Can't open the disk"}));
    // A refusal is not kept: the next command asks again (the user may have found the password).
    EXPECT_EQ(session.OnScanDisk(node_), CommandOutcome::Failed);
    EXPECT_EQ(broker_->asked.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, BrokerRefusalTest,
                         ::testing::Values(RefusalCase{"NotAuthorized", EACCES},
                                           RefusalCase{"NoAnswerInTime", ETIMEDOUT},
                                           RefusalCase{"DeviceUnknownToTheBroker", ENODEV},
                                           RefusalCase{"BrokerFailed", EIO}),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct UdisksErrorCase {
    const char* name;
    const char* errorName;
    int code;
};

class UdisksErrorTest : public ::testing::TestWithParam<UdisksErrorCase> {};

TEST_P(UdisksErrorTest, MeansToTheUser) { EXPECT_EQ(ErrnoOfUdisksError(GetParam().errorName), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(
    Names, UdisksErrorTest,
    ::testing::Values(UdisksErrorCase{"PolkitSaidNo", "org.freedesktop.UDisks2.Error.NotAuthorized", EACCES},
                      UdisksErrorCase{"NoAgentToAsk", "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", EACCES},
                      UdisksErrorCase{"PromptDismissed", "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                                      EACCES},
                      UdisksErrorCase{"Cancelled", "org.freedesktop.UDisks2.Error.Cancelled", EACCES},
                      UdisksErrorCase{"StillInUse", "org.freedesktop.UDisks2.Error.DeviceBusy", EBUSY},
                      UdisksErrorCase{"AlreadyUnmounted", "org.freedesktop.UDisks2.Error.NotMounted", 0},
                      UdisksErrorCase{"UnknownDevice", "org.freedesktop.DBus.Error.UnknownObject", ENODEV},
                      UdisksErrorCase{"NoAnswer", "org.freedesktop.DBus.Error.NoReply", ETIMEDOUT}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(UdisksObjectPath, EscapesTheKernelNameAsUdisksDoes) {
    EXPECT_EQ(UdisksBlockObjectPath("/dev/loop7"), "/org/freedesktop/UDisks2/block_devices/loop7");
    EXPECT_EQ(UdisksBlockObjectPath("/nowhere/dm-0"), "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

}  // namespace
}  // namespace kestrova
