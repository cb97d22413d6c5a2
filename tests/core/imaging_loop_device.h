// A loop device over a file in a test's folder: a real block device for the image commands.
// Attaching needs root and losetup; tests skip with a message where either is missing.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrova::testing {

// Runs a program with arguments (no shell) and returns its exit status and first output line.
inline int RunProgram(std::vector<std::string> arguments, std::string* firstLine,
                      const std::filesystem::path& outFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (firstLine != nullptr) {
        std::ifstream in(outFile);
        std::getline(in, *firstLine);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LoopDevice {
public:
    // The device's path, or nothing with the reason in whyNot; its logical sectors are
    // sectorSize bytes.
    static std::optional<LoopDevice> Attach(const std::filesystem::path& file, std::string& whyNot,
                                            unsigned sectorSize = 512) {
        if (geteuid() != 0) {
            whyNot = "loop devices need root; this run is not root";
            return std::nullopt;
        }
        std::string device;
        std::filesystem::path out = file.parent_path() / (file.filename().string() + ".losetup");
        int status = RunProgram(
            {"losetup", "--find", "--show", "--sector-size", std::to_string(sectorSize), file.string()}, &device, out);
        if (status != 0 || !device.starts_with("/dev/loop")) {
            whyNot =
                "losetup is not available or could not attach a loop device (status " + std::to_string(status) + ")";
            return std::nullopt;
        }
        return LoopDevice(device, out);
    }
    LoopDevice(LoopDevice&& other) noexcept : path_(std::move(other.path_)), scratch_(std::move(other.scratch_)) {
        other.path_.clear();
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    LoopDevice& operator=(LoopDevice&&) = delete;
    ~LoopDevice() {
        if (!path_.empty()) RunProgram({"losetup", "-d", path_}, nullptr, scratch_);
    }
    const std::string& path() const { return path_; }

private:
    LoopDevice(std::string path, std::filesystem::path scratch)
        : path_(std::move(path)), scratch_(std::move(scratch)) {}
    std::string path_;
    std::filesystem::path scratch_;
};

}  // namespace kestrova::testing
