// Mounts the faulty FUSE file system (support/faulty_fuse.cpp) over an image for one test:
// MOUNTPOINT/disk.img reads as the image, except that reads touching the bad ranges fail with
// EIO through the kernel. Where FUSE can't be used, Mount says why and the test skips.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrova::testing {

struct ByteRange {
    std::uint64_t offset;
    std::uint64_t length;
};

// True when an executable of this name is on the PATH.
inline bool ProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        std::size_t colon = folders.find(':', at);
        std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    return false;
}

// Spawns a program (no shell) with its output thrown away; the child's id, or -1.
inline pid_t SpawnQuietly(std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

inline int WaitForExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FaultyMount {
public:
    // Serves image under folder/mount; nothing, with the reason in whyNot, where FUSE is missing.
    // A read that touches one of gates waits, the first time, until IMAGE.go exists; it makes
    // IMAGE.waiting when it starts waiting.
    static std::optional<FaultyMount> Mount(const std::filesystem::path& image, const std::vector<ByteRange>& bad,
                                            const std::filesystem::path& folder, std::string& whyNot,
                                            const std::vector<ByteRange>& gates = {}) {
#ifndef KESTROVA_FAULTY_FUSE_PATH
        (void)image, (void)bad, (void)folder, (void)gates;
        whyNot = "libfuse3 (package libfuse3-dev) was not found when the tests were built";
        return std::nullopt;
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot = "/dev/fuse is missing or not usable here";
            return std::nullopt;
        }
        if (!ProgramOnPath("fusermount3")) {
            whyNot = "fusermount3 (package fuse3) is missing";
            return std::nullopt;
        }
        std::filesystem::path mountPoint = folder / "mount";
        std::filesystem::create_directories(mountPoint);
        std::string ranges;
        for (const ByteRange& range : bad)
            ranges += (ranges.empty() ? "" : ",") + std::to_string(range.offset) + ":" + std::to_string(range.length);
        for (const ByteRange& gate : gates)
            ranges += (ranges.empty() ? "w" : ",w") + std::to_string(gate.offset) + ":" + std::to_string(gate.length);
        if (ranges.empty()) ranges = "-";
        pid_t server =
            SpawnQuietly({KESTROVA_FAULTY_FUSE_PATH, image.string(), ranges, mountPoint.string(), "-f", "-s"});
        if (server < 0) {
            whyNot = "the FUSE server could not be started";
            return std::nullopt;
        }
        FaultyMount mount(server, mountPoint);
        if (!mount.WaitUntilServed(std::filesystem::file_size(image))) {
            whyNot = "the FUSE file system could not be mounted (no FUSE in this container?)";
            return std::nullopt;
        }
        return mount;
#endif
    }

    FaultyMount(FaultyMount&& other) noexcept
        : server_(other.server_), mountPoint_(std::move(other.mountPoint_)), killed_(other.killed_) {
        other.server_ = -1;
        other.killed_ = false;
    }
    FaultyMount(const FaultyMount&) = delete;
    FaultyMount& operator=(const FaultyMount&) = delete;
    FaultyMount& operator=(FaultyMount&&) = delete;
    ~FaultyMount() { Unmount(); }

    // The served image, as a file of the FUSE file system.
    std::filesystem::path file() const { return mountPoint_ / "disk.img"; }

    // Kills the server, as a source dies mid-use: every later read of the file fails
    // (ENOTCONN). The mount itself goes at the end, as usual.
    void KillServer() {
        if (server_ < 0) return;
        ::kill(server_, SIGKILL);
        WaitForExit(server_);
        server_ = -1;
        killed_ = true;
    }

private:
    FaultyMount(pid_t server, std::filesystem::path mountPoint) : server_(server), mountPoint_(std::move(mountPoint)) {}

    bool WaitUntilServed(std::uintmax_t size) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            struct stat info {};
            if (::stat(file().c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) == size) return true;
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Unmount() {
        if (server_ < 0 && !killed_) return;
        pid_t unmount = SpawnQuietly({"fusermount3", "-u", "-z", mountPoint_.string()});
        if (unmount >= 0) WaitForExit(unmount);
        if (server_ < 0) return;
        // The server leaves its loop once unmounted; a server that does not is stopped.
        for (int attempt = 0; attempt < 200; ++attempt) {
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(server_, SIGTERM);
        WaitForExit(server_);
        server_ = -1;
    }

    pid_t server_;
    std::filesystem::path mountPoint_;
    bool killed_ = false;
};

}  // namespace kestrova::testing
