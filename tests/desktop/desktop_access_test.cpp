// kestrova-cli run by a user without root and outside the disk group, on a machine with what
// a desktop has (the system bus, udev, polkit and udisks2, brought up by
// tools/desktop-daemons.sh): the user's direct open of a loop device is refused, and udisks2
// opens and unmounts it instead once polkit allows it. .ci/run creates the user and the polkit
// rule that allows it udisks2's actions; without them, or where the daemons can't start, the
// tests skip and say what is missing. A second user is asked by polkit for its own password,
// which kestrova-cli's terminal agent (pkttyagent) asks for in the terminal it runs in.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// The user polkit asks for its own password (AUTH_SELF) before udisks2 acts for it; .ci/run
// creates it with this password and writes the rule.
constexpr char kPromptRule[] = "/etc/polkit-1/rules.d/49-kestrova-prompt.rules";
std::string PromptUser() {
    const char* user = std::getenv("KESTROVA_PROMPT_USER");
    return user != nullptr && *user != '\0' ? user : "kestrova-prompt";
}
std::string PromptPassword() {
    const char* password = std::getenv("KESTROVA_PROMPT_PASSWORD");
    return password != nullptr && *password != '\0' ? password : "kestrova-prompt-password";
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

// The program's path as execv needs it: found on PATH before a fork, since the child of a fork
// may only make async-signal-safe calls.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Why polkit can't check a typed password here, or nothing. pkttyagent hands the password to
// polkit-agent-helper-1, which checks it through PAM (pam_unix against /etc/shadow): it must
// run as root, so it is setuid root, and setuid must take effect for it.
std::string WhyNoPasswordCheck() {
    if (FindProgram("pkttyagent").empty()) return "pkttyagent is not installed (apt-get install polkitd)";
    std::string helper;
    for (const char* candidate : {"/usr/lib/polkit-1/polkit-agent-helper-1", "/usr/libexec/polkit-agent-helper-1"})
        if (fs::exists(candidate)) helper = candidate;
    if (helper.empty()) return "no polkit-agent-helper-1, which checks the password pkttyagent reads";
    struct stat info {};
    if (::stat(helper.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & S_ISUID) == 0)
        return helper + " is not setuid root, so it can't read /etc/shadow to check the password";
    struct statvfs mount {};
    if (::statvfs(helper.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0)
        return helper + " is on a nosuid mount, so it runs without root and can't check the password";
    if (ReadAll("/proc/self/status").find("NoNewPrivs:\t1") != std::string::npos)
        return "the tests run with no_new_privs, so polkit-agent-helper-1 runs without root and can't check the "
               "password";
    return {};
}

// What a program showed in a terminal, and how it ended.
struct TerminalRun {
    int status = -1;     // the exit status; -1 when it did not exit (killed at the time limit or by a signal)
    std::string screen;  // the terminal's output, line ends as "\n"
    std::string out;     // standard output, which went to a file
    int prompts = 0;     // the password prompts shown
};

constexpr char kPasswordPrompt[] = "Password:";

// The terminal's lines that kestrova-cli wrote: polkit's own helper shares the terminal and may
// log its failed authentication after them, at a moment that depends on the machine's load.
std::string KestrovaScreen(const std::string& screen) {
    std::string kept;
    std::size_t start = 0;
    while (start < screen.size()) {
        std::size_t end = screen.find('\n', start);
        end = end == std::string::npos ? screen.size() : end + 1;
        const std::string_view line(screen.data() + start, end - start);
        if (!line.starts_with("polkit-agent-helper-1:")) kept.append(line);
        start = end;
    }
    return kept;
}

// Waits (a few seconds at most) until the program on the terminal has switched echo off, as
// pkttyagent does before reading the password: typed earlier, the password could be echoed,
// or flushed away by that switch.
void AwaitEchoOff(int master) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    termios settings{};
    while (::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
           std::chrono::steady_clock::now() < until)
        ::usleep(20'000);
}

// Runs a program with a new pseudo-terminal as its controlling terminal, standard input and
// standard error, and standard output to outFile. Each password prompt is answered with the
// next of the answers (typed as given), and with Ctrl-D once they are used up. The run has a
// time limit; at its end the terminal's process group (the program and its pkttyagent) is
// killed, so a question left open fails the test instead of hanging the suite.
TerminalRun RunInTerminal(std::vector<std::string> arguments, const fs::path& outFile,
                          const std::vector<std::string>& answers, int seconds = 90) {
    TerminalRun run;
    const std::string program = FindProgram(arguments.front());
    if (program.empty()) return run;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int outFd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) return run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outFd);
    if (pid < 0) return run;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string raw;
    std::size_t searchFrom = 0;
    std::size_t answered = 0;
    while (Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{master, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left, 1, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // EIO: every process that had the terminal open has closed it.
        if (got <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t at = raw.find(kPasswordPrompt, searchFrom); at != std::string::npos;
             at = raw.find(kPasswordPrompt, searchFrom)) {
            searchFrom = at + std::strlen(kPasswordPrompt);
            ++run.prompts;
            AwaitEchoOff(master);
            const std::string typed = answered < answers.size() ? answers[answered++] : "\x04";
            if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
        }
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) ::usleep(20'000);
    ::kill(-pid, SIGKILL);
    if (ended == 0) (void)::waitpid(pid, &status, 0);
    ::close(master);
    if (ended == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    for (std::size_t at = 0; at < raw.size(); ++at)
        if (!(raw[at] == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n')) run.screen += raw[at];
    run.out = ReadAll(outFile);
    return run;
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

    // Why polkit can't ask the prompt user for its password here, or nothing.
    static std::string WhyNoPrompt() {
        if (getpwnam(PromptUser().c_str()) == nullptr) return "no user " + PromptUser() + " (.ci/run creates it)";
        if (InDiskGroup(PromptUser()))
            return "the user " + PromptUser() + " is in the disk group and opens devices directly";
        if (!fs::exists(kPromptRule)) return std::string("no polkit rule ") + kPromptRule + " (.ci/run writes it)";
        return WhyNoPasswordCheck();
    }

    // `kestrova-cli scan` of the device as the prompt user, in a terminal, typing the answers.
    TerminalRun ScanInTerminal(const std::string& device, const std::vector<std::string>& answers) {
        const passwd* account = getpwnam(PromptUser().c_str());
        if (account == nullptr) return {};
        // PAM's prompt in the C locale is "Password:".
        return RunInTerminal(
            {"setpriv", "--reuid=" + std::to_string(account->pw_uid), "--regid=" + std::to_string(account->pw_gid),
             "--clear-groups", "env", "LC_ALL=C", (*folder_ / "kestrova-cli").string(), "scan", device},
            scratch_ / "terminal.out", answers);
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

TEST_F(DesktopAccessTest, InATerminalTheUsersOwnPasswordLetsTheScanThrough) {
    if (const std::string why = WhyNoPrompt(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    TerminalRun run = ScanInTerminal(loop->path(), {PromptPassword() + "\n"});
    ASSERT_EQ(run.status, 0) << run.screen;
    // The scan opens the device once, so polkit asks once.
    EXPECT_EQ(run.prompts, 1) << run.screen;
    EXPECT_EQ(run.screen.find(PromptPassword()), std::string::npos) << "the password was echoed: " << run.screen;
    EXPECT_NE(run.out.find("\tHoliday photo.jpg\t"), std::string::npos) << run.out;
}

TEST_F(DesktopAccessTest, InATerminalAWrongPasswordShowsPermissionDeniedThenCantOpenTheDisk) {
    if (const std::string why = WhyNoPrompt(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    // Each prompt that comes is answered wrongly.
    const std::string wrong = "not-" + PromptPassword() + "\n";
    TerminalRun run = ScanInTerminal(loop->path(), {wrong, wrong, wrong});
    ASSERT_NE(run.status, -1) << "kestrova-cli did not exit by itself: " << run.screen;
    EXPECT_NE(run.status, 0);
    // Refused once, the scan neither asks again nor hints at partitions it can't open.
    EXPECT_EQ(run.prompts, 1) << run.screen;
    EXPECT_TRUE(KestrovaScreen(run.screen).ends_with("Permission denied\nCan't open the disk\n")) << run.screen;
    EXPECT_EQ(run.out, "");
}

TEST_F(DesktopAccessTest, InATerminalCtrlDAtThePromptShowsPermissionDeniedThenCantOpenTheDisk) {
    if (const std::string why = WhyNoPrompt(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    // pkttyagent ends at the end of its input; the question ends with it.
    TerminalRun run = ScanInTerminal(loop->path(), {"\x04"});
    ASSERT_NE(run.status, -1) << "kestrova-cli did not exit by itself: " << run.screen;
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.prompts, 1) << run.screen;
    EXPECT_TRUE(KestrovaScreen(run.screen).ends_with("Permission denied\nCan't open the disk\n")) << run.screen;
}

TEST_F(DesktopAccessTest, InATerminalCtrlCAtThePromptExitsAsCancelled) {
    if (const std::string why = WhyNoPrompt(); !why.empty()) GTEST_SKIP() << why;
    std::string whyNot;
    auto loop = AttachCard(whyNot);
    if (!loop) GTEST_SKIP() << whyNot;
    // The terminal sends SIGINT to the foreground group: the agent and kestrova-cli alike.
    TerminalRun run = ScanInTerminal(loop->path(), {"\x03"});
    EXPECT_EQ(run.status, 130) << run.screen;
    EXPECT_EQ(run.prompts, 1) << run.screen;
}

}  // namespace
}  // namespace kestrova
