// kestrova-cli run by a user without root and outside the disk group, on a machine with what
// a desktop has (the system bus, udev, polkit and udisks2, brought up by
// tools/desktop-daemons.sh): the user's direct open of a loop device is refused, and udisks2
// opens and unmounts it instead once polkit allows it. .ci/run creates the user and the polkit
// rule that allows it udisks2's actions; without them, or where the daemons can't start, the
// tests skip and say what is missing.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/imaging_loop_device.h"
#include "support/fixtures.h"

extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const char* const kDaemonScript = KESTROVA_SOURCE_DIR "/tools/desktop-daemons.sh";
constexpr char kPolkitRule[] = "/etc/polkit-1/rules.d/49-kestrova-test.rules";
// A user polkit has no rule for: udisks2 refuses it.
constexpr char kRefusedUser[] = "nobody";

std::string TestUser() {
    const char* user = std::getenv("KESTROVA_TEST_USER");
    return user != nullptr && *user != '\0' ? user : "kestrova-test";
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program (no shell) with a time limit, so that a daemon that never answers ends the
// test instead of hanging the suite.
Ran RunWithLimit(std::vector<std::string> arguments, const fs::path& scratch, int seconds = 120) {
    arguments.insert(arguments.begin(), {"timeout", "--kill-after=5", std::to_string(seconds)});
    const fs::path outFile = scratch / "run.out", errFile = scratch / "run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Ran ran;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ran;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = ReadAll(outFile);
    ran.err = ReadAll(errFile);
    return ran;
}

bool InDiskGroup(const std::string& user) {
    const group* disk = getgrnam("disk");
    const passwd* account = getpwnam(user.c_str());
    if (disk == nullptr || account == nullptr) return false;
    if (account->pw_gid == disk->gr_gid) return true;
    for (char** member = disk->gr_mem; *member != nullptr; ++member)
        if (user == *member) return true;
    return false;
}

class DesktopAccessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        whyNot_ = new std::string;
        if (geteuid() != 0) {
            *whyNot_ = "starting the system daemons and attaching loop devices needs root";
            return;
        }
        if (getpwnam(TestUser().c_str()) == nullptr) {
            *whyNot_ = "no user " + TestUser() + " (.ci/run creates it)";
            return;
        }
        if (InDiskGroup(TestUser())) {
            *whyNot_ = "the user " + TestUser() + " is in the disk group and opens devices directly";
            return;
        }
        if (!fs::exists(kPolkitRule)) {
            *whyNot_ = std::string("no polkit rule ") + kPolkitRule + " (.ci/run writes it)";
            return;
        }
        // A folder every user can read, with a copy of kestrova-cli that every user can run.
        std::string pattern = (fs::temp_directory_path() / "kestrova-desktop-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            *whyNot_ = "mkdtemp failed";
            return;
        }
        folder_ = new fs::path(pattern);
        fs::permissions(*folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(KESTROVA_CLI_PATH, *folder_ / "kestrova-cli");
        state_ = new fs::path(*folder_ / "daemons.state");
        Ran started = RunWithLimit({kDaemonScript, "start", state_->string()}, *folder_, 90);
        if (started.status != 0) *whyNot_ = "the desktop's daemons can't run here: " + started.err;
    }
    static void TearDownTestSuite() {
        if (state_ != nullptr) (void)RunWithLimit({kDaemonScript, "stop", state_->string()}, *folder_, 60);
        if (folder_ != nullptr) {
            std::error_code ignored;
            fs::remove_all(*folder_, ignored);
        }
    }

    void SetUp() override {
        if (!whyNot_->empty()) GTEST_SKIP() << *whyNot_;
        scratch_ = *folder_ / ("test-" + std::to_string(++counter_));
        fs::create_directories(scratch_);
        // The user writes restored files and reads images here.
        fs::permissions(scratch_, fs::perms::all);
    }

    // A loop device over the file, known to udev and udisks2; nothing, with the reason in
    // whyNot, where loop devices or the daemons' view of them can't be had.
    std::optional<testing::LoopDevice> AttachKnown(const fs::path& file, std::string& whyNot) {
        auto loop = testing::LoopDevice::Attach(file, whyNot);
        if (!loop) return std::nullopt;
        Ran known = RunWithLimit({kDaemonScript, "device", loop->path()}, scratch_, 60);
        if (known.status != 0) {
            whyNot = known.err;
            return std::nullopt;
        }
        return loop;
    }
    // A copy of the fat16-card fixture (label CARD) on a loop device.
    std::optional<testing::LoopDevice> AttachCard(std::string& whyNot) {
        const fs::path image = scratch_ / "card.img";
        fs::copy_file(testing::FixtureImage("fat16-card"), image);
        return AttachKnown(image, whyNot);
    }

    // kestrova-cli as the unprivileged user, with the environment words given first.
    Ran CliAs(const std::string& user, std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        const passwd* account = getpwnam(user.c_str());
        if (account == nullptr) return {};
        std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(account->pw_uid),
                                         "--regid=" + std::to_string(account->pw_gid), "--clear-groups", "env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back((*folder_ / "kestrova-cli").string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return RunWithLimit(command, scratch_);
    }

    fs::path scratch_;
    static inline std::string* whyNot_ = nullptr;
    static inline fs::path* folder_ = nullptr;
    static inline fs::path* state_ = nullptr;
    static inline int counter_ = 0;
};

TEST_F(DesktopAccessTest, WithoutUdisksTheUserIsRefusedAndToldHowToGetAccess) {
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    Ran ran = CliAs(TestUser(), {"scan", loop->path()}, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"});
    EXPECT_NE(ran.status, 0);
    EXPECT_TRUE(ran.err.starts_with("Permission denied\nCan't open the disk\n")) << ran.err;
    EXPECT_NE(ran.err.find("udisks2"), std::string::npos) << ran.err;
}

TEST_F(DesktopAccessTest, TheDiskListShowsTheLoopDevicesFileLabelAndFileSystem) {
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    Ran ran = CliAs(TestUser(), {"disks"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string expected = loop->path() + " - " + (scratch_ / "card.img").string() + " - CARD (FAT16)";
    EXPECT_NE(ran.out.find(expected + " "), std::string::npos) << ran.out;
}

TEST_F(DesktopAccessTest, AScanAndARestoreGoThroughUdisks) {
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    Ran scan = CliAs(TestUser(), {"scan", loop->path()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::istringstream lines(scan.out);
    std::string line, row;
    while (std::getline(lines, line))
        if (line.find("\tHoliday photo.jpg\t") != std::string::npos) row = line.substr(0, line.find('\t'));
    ASSERT_FALSE(row.empty()) << scan.out;
    const fs::path output = scratch_ / "photo.jpg";
    Ran restore = CliAs(TestUser(), {"restore", loop->path(), row, "-o", output.string()});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(testing::Sha256OfFile(output), "53c04a8a3ac5cf5ce2294242f7b624fb3d988b8c2d7bdde57d71c4ac2bb29a70");
}

TEST_F(DesktopAccessTest, WriteImageUnmountsTheTargetThroughUdisks) {
    // The target holds an ext2 file system, mounted by root as a desktop mounts a stick.
    const fs::path targetFile = scratch_ / "target.img";
    { std::ofstream(targetFile).close(); }
    fs::resize_file(targetFile, 16 * 1024 * 1024);
    Ran made = RunWithLimit({"mkfs.ext2", "-q", "-L", "TARGET", targetFile.string()}, scratch_, 60);
    if (made.status != 0) GTEST_SKIP() << "mkfs.ext2 is not available: " << made.err;
    std::string whyNot;
    auto target = AttachKnown(targetFile, whyNot);
    if (!target) GTEST_SKIP() << whyNot;
    const fs::path mountPoint = scratch_ / "mounted";
    fs::create_directories(mountPoint);
    if (::mount(target->path().c_str(), mountPoint.c_str(), "ext2", 0, nullptr) != 0)
        GTEST_SKIP() << "this kernel can't mount ext2 here: " << std::strerror(errno);
    // udisks2 learns of the mount from the mount table.
    Ran known = RunWithLimit({kDaemonScript, "device", target->path()}, scratch_, 60);
    ASSERT_EQ(known.status, 0) << known.err;

    const fs::path image = scratch_ / "card.img";
    fs::copy_file(testing::FixtureImage("fat16-card"), image);
    Ran written = CliAs(TestUser(), {"image", "write", "--yes", image.string(), target->path()});
    const bool stillMounted = ReadAll("/proc/self/mountinfo").find(mountPoint.string()) != std::string::npos;
    if (stillMounted) (void)::umount2(mountPoint.c_str(), MNT_DETACH);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_FALSE(stillMounted);
    std::ifstream device(target->path(), std::ios::binary);
    std::vector<char> head(16 * 1024 * 1024);
    device.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    EXPECT_EQ(testing::Sha256Hex(bytes), testing::Sha256OfFile(image));
}

TEST_F(DesktopAccessTest, APolkitRefusalShowsPermissionDeniedThenCantOpenTheDisk) {
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    Ran ran = CliAs(kRefusedUser, {"scan", loop->path()});
    EXPECT_NE(ran.status, 0);
    EXPECT_EQ(ran.err, "Permission denied\nCan't open the disk\n");
}

}  // namespace
}  // namespace kestrova
