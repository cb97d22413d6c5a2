// File systems to restore onto, mounted for one test: a small tmpfs (a disk that fills up), an
// ext4 image on a loop device, and a vfat image served by fusefat (the kernel here has no vfat
// driver): vfat refuses O_TMPFILE, RENAME_NOREPLACE and hard links, as a USB stick does. Where
// one can't be had (no root, no loop device, no fusefat), Mount says why and the test skips.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/faulty_mount.h"

namespace kestrova::testing {

enum class OutputFs { FullTmpfs, Ext4, Vfat };

class OutputMount {
public:
    // Mounts kind at folder/mount (an image file beside it where one is needed); tmpfsBytes is
    // the size of a tmpfs, imageBytes that of an image.
    static std::optional<OutputMount> Mount(OutputFs kind, const std::filesystem::path& folder, std::string& whyNot,
                                            std::uint64_t tmpfsBytes = 64 * 1024, std::uint64_t imageBytes = 32 << 20) {
        const std::filesystem::path point = folder / "mount";
        std::filesystem::create_directories(point);
        const std::filesystem::path image = folder / "output.img";
        switch (kind) {
            case OutputFs::FullTmpfs: {
                const std::string options = "size=" + std::to_string(tmpfsBytes);
                if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                    whyNot = "mounting a tmpfs is not permitted here (" + std::string(std::strerror(errno)) + ")";
                    return std::nullopt;
                }
                return OutputMount(kind, point, -1, true);
            }
            case OutputFs::Ext4: {
                if (geteuid() != 0) {
                    whyNot = "a loop mount needs root; this run is not root";
                    return std::nullopt;
                }
                std::filesystem::resize_file(Create(image), imageBytes);
                if (WaitForExit(SpawnQuietly({"mkfs.ext4", "-q", "-F", image.string()})) != 0) {
                    whyNot = "mkfs.ext4 (package e2fsprogs) is missing or failed";
                    return std::nullopt;
                }
                if (WaitForExit(SpawnQuietly({"mount", "-o", "loop", image.string(), point.string()})) != 0) {
                    whyNot = "mount -o loop failed (no loop device here?)";
                    return std::nullopt;
                }
                return OutputMount(kind, point, -1, true);
            }
            case OutputFs::Vfat: {
                if (!ProgramOnPath("fusefat") || !ProgramOnPath("mkfs.fat") || !ProgramOnPath("fusermount3")) {
                    whyNot = "fusefat (package fusefat), mkfs.fat (dosfstools) or fusermount3 (fuse3) is missing";
                    return std::nullopt;
                }
                std::filesystem::resize_file(Create(image), imageBytes);
                if (WaitForExit(SpawnQuietly({"mkfs.fat", image.string()})) != 0) {
                    whyNot = "mkfs.fat failed";
                    return std::nullopt;
                }
                pid_t server = SpawnQuietly({"fusefat", "-f", "-s", "-o", "rw+", image.string(), point.string()});
                OutputMount mounted(kind, point, server, false);
                if (server < 0 || !mounted.WaitUntilMounted()) {
                    if (server >= 0) ::kill(server, SIGTERM);
                    whyNot = "fusefat could not mount the vfat image (no FUSE in this container?)";
                    return std::nullopt;
                }
                return mounted;
            }
        }
        return std::nullopt;
    }

    OutputMount(OutputMount&& other) noexcept
        : kind_(other.kind_), point_(std::move(other.point_)), server_(other.server_), mounted_(other.mounted_) {
        other.mounted_ = false;
        other.server_ = -1;
    }
    OutputMount(const OutputMount&) = delete;
    OutputMount& operator=(const OutputMount&) = delete;
    OutputMount& operator=(OutputMount&&) = delete;
    ~OutputMount() { Unmount(); }

    const std::filesystem::path& folder() const { return point_; }

private:
    OutputMount(OutputFs kind, std::filesystem::path point, pid_t server, bool mounted)
        : kind_(kind), point_(std::move(point)), server_(server), mounted_(mounted) {}

    static const std::filesystem::path& Create(const std::filesystem::path& file) {
        ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        return file;
    }

    // fusefat answers once mounted: the mount point's device changes from its parent's.
    bool WaitUntilMounted() {
        struct stat parent {};
        ::stat(point_.parent_path().c_str(), &parent);
        for (int attempt = 0; attempt < 500; ++attempt) {
            struct stat info {};
            if (::stat(point_.c_str(), &info) == 0 && info.st_dev != parent.st_dev) return mounted_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Unmount() {
        if (kind_ == OutputFs::Vfat) {
            if (mounted_) WaitForExit(SpawnQuietly({"fusermount3", "-u", point_.string()}));
            if (server_ >= 0) WaitForExit(server_);
        } else if (mounted_ && ::umount2(point_.c_str(), 0) != 0) {
            ::umount2(point_.c_str(), MNT_DETACH);
        }
        mounted_ = false;
        server_ = -1;
    }

    OutputFs kind_;
    std::filesystem::path point_;
    pid_t server_;
    bool mounted_;
};

}  // namespace kestrova::testing
