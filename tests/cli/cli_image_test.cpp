/*
 * Runs kestrova-cli as a process of its own, with ordinary files standing in for disks: it saves a
 * volume to an image, writes the image back, interrupts a running copy and lists volumes. Most
 * calls go through RunCliProcess, which returns the exit status and both outputs; the Ctrl-C test
 * spawns the process itself because it needs the pid while the copy runs. In the first test the
 * steps build on one another: the image that create saves is what write reads, and the target
 * written then serves as the image that is too large. Their order therefore matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/fixtures.h"

// POSIX leaves this declaration to the program; posix_spawn below passes it on so that the child
// gets this process's environment.
extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::RunCliProcess;

// The same seed gives the same bytes on each run, and different seeds keep image and target
// distinguishable. The bytes are returned for later comparison with the file.
std::string MakeFile(const fs::path& path, std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

// A file that cannot be opened reads as "", which never equals the non-empty contents expected
// here.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CliImage, CreateSavesTheVolumeAndWriteNeedsAYes) {
    fs::path folder = testing::TempDir("cli-image");
    // A name with a blank and a quote: it is a path, never shell text.
    fs::path volume = folder / "my card's.img";
    std::string bytes = MakeFile(volume, 1'234'567, 1);
    std::string out, err;
    ASSERT_EQ(RunCliProcess({"image", "create", volume.string(), folder.string()}, &out, &err), 0) << err;
    fs::path image = folder / "disk_my card's.img";
    EXPECT_EQ(Slurp(image), bytes);
    EXPECT_EQ(err, "Image file '" + image.string() + "' has been saved.\n");

    fs::path target = folder / "target.img";
    // The target is larger than the image, so the write below has a tail of old data to leave
    // alone.
    std::string old = MakeFile(target, 2'000'000, 2);
    // stdin is empty: the confirmation is answered No and nothing is written.
    EXPECT_EQ(RunCliProcess({"image", "write", image.string(), target.string()}, &out, &err), 1);
    EXPECT_NE(err.find("Current disk data will be erased. Be sure the proper disk image will be used. Continue?"),
              std::string::npos);
    EXPECT_EQ(Slurp(target), old);

    ASSERT_EQ(RunCliProcess({"image", "write", "--yes", image.string(), target.string()}, &out, &err), 0) << err;
    // 1,234,567 / 1,048,576 is 1.177, which is cut to 1.1 and not rounded up.
    EXPECT_EQ(err, "Wrote 1.1 MB to " + target.string() + " and read it back: identical.\n");
    // The first 1,234,567 bytes are the image's; the remaining 765,433 must still be the old ones.
    EXPECT_EQ(Slurp(target), bytes + old.substr(bytes.size()));

    // An image larger than the target: refused, and the target file does not grow.
    std::string small = MakeFile(folder / "small.img", 1'000'000, 3);
    EXPECT_EQ(RunCliProcess({"image", "write", "--yes", target.string(), (folder / "small.img").string()}, &out, &err),
              1);
    EXPECT_EQ(err, "The image holds 2 MB; the disk holds 1 MB.\n");
    EXPECT_EQ(Slurp(folder / "small.img"), small);

    // A second image of the same volume asks before it replaces the first; stdin answers No.
    EXPECT_EQ(RunCliProcess({"image", "create", volume.string(), folder.string()}, &out, &err), 1);
    EXPECT_NE(err.find("Image file '" + image.string() + "' already exists. Replace it?"), std::string::npos) << err;
    EXPECT_EQ(Slurp(image), bytes);
    ASSERT_EQ(RunCliProcess({"image", "create", "--yes", volume.string(), folder.string()}, &out, &err), 0) << err;
    EXPECT_EQ(err, "Image file '" + image.string() + "' has been saved.\n");

    // --yes answers the question but does not lift this refusal.
    EXPECT_EQ(RunCliProcess({"image", "write", "--yes", target.string(), target.string()}, &out, &err), 1);
    EXPECT_EQ(err, "Sorry, the image file and the disk are the same!\n");
}

TEST(CliImage, CtrlCCancelsCreateAndRemovesThePartialImage) {
    fs::path folder = testing::TempDir("cli-cancel");
    fs::path image = folder / "disk_sparse.img";
    // A sparse volume of 16 GiB takes no room but seconds to copy, so the copy is certainly
    // running when Ctrl-C arrives.
    fs::path volume = folder / "sparse.img";
    std::ofstream(volume).close();
    // The shift is done in uintmax_t because 16 << 30 is 2^34, too large for a 32-bit int.
    // resize_file needs an existing file, hence the empty one made first.
    fs::resize_file(volume, std::uintmax_t{16} << 30);
    std::vector<std::string> arguments{KESTROVA_CLI_PATH, "image", "create", volume.string(), folder.string()};
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn; the null pointer ends the list.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KESTROVA_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    auto imageSize = [&] {
        // On an error file_size returns the largest uintmax_t, which would pass for a grown image;
        // until the image exists the size therefore counts as 0.
        std::uintmax_t size = fs::file_size(image, error);
        return error ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < deadline && imageSize() < 4 * 1048576)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // An EXPECT, so that even after a timeout the child is still signalled and reaped below.
    EXPECT_GE(imageSize(), 4u * 1048576);
    kill(pid, SIGINT);
    int status = 0;
    // waitpid with WNOHANG gives 0 while the child runs. After 1000 waits of 5 ms, about 5
    // seconds, the child is killed and reaped so that the failing test leaves no process behind.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "kestrova-cli did not stop on Ctrl-C";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The process must handle SIGINT and exit by itself; death by the signal would fail here. 130
    // is 128 + 2, the shell's convention for SIGINT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(fs::exists(image));
}

TEST(CliDisks, ListsTheVolumesUnderAHeading) {
    std::string out, err;
    ASSERT_EQ(RunCliProcess({"disks"}, &out, &err), 0) << err;
    EXPECT_TRUE(out.starts_with("Disk")) << out;
    EXPECT_NE(out.find("Capacity"), std::string::npos);
    ASSERT_EQ(RunCliProcess({"disks", "--json"}, &out, &err), 0) << err;
    EXPECT_TRUE(out.starts_with("[")) << out;

    fs::path image = testing::TempDir("cli-disks") / "card.img";
    MakeFile(image, 2'500'000, 3);
    ASSERT_EQ(RunCliProcess({"disks", image.string()}, &out, &err), 0) << err;
    // The search starts at size - 2 to skip the final line break, and so finds the one before the
    // last line.
    std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with(image.string())) << last;
    // The blanks on both sides keep "12 MB" or "2.3 MB" from matching.
    EXPECT_NE(last.find(" 2 MB "), std::string::npos) << last;
    EXPECT_NE(last.find("fixed"), std::string::npos) << last;
    EXPECT_EQ(RunCliProcess({"disks", image.string() + ".none"}, &out, &err), 1);
    // For scripts: bytes, and nothing of the window's icons.
    ASSERT_EQ(RunCliProcess({"disks", "--json", image.string()}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\"sizeBytes\": 2500000, \"freeBytes\": null, \"type\": \"fixed\""), std::string::npos) << out;
    EXPECT_EQ(out.find("MB\""), std::string::npos) << out;
    EXPECT_EQ(out.find("picture"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrova
