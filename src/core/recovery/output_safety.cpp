#include "recovery/output_safety.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <vector>

#include "disks/mount_table.h"

namespace kestrova {

namespace {

constexpr unsigned kLoopMajor = 7;

std::string DevName(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

std::optional<std::string> ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<dev_t> ParseDev(const std::string& text) {
    unsigned maj = 0, min = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    return makedev(maj, min);
}

// The whole disk of a partition device; nothing for a device that is no partition.
std::optional<dev_t> DiskOf(dev_t device, const OutputSafetyPaths& paths) {
    const std::string base = paths.sysDevBlock + "/" + DevName(device);
    if (!ReadLine(base + "/partition")) return std::nullopt;
    auto parent = ReadLine(base + "/../dev");
    return parent ? ParseDev(*parent) : std::nullopt;
}

// The devices a folder's files are written to: its own st_dev, and the block device named as
// the source of the mount with that number (FUSE mounts get an anonymous number).
std::vector<dev_t> DevicesOfFolder(const std::string& folder, const OutputSafetyPaths& paths) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return {};
    std::vector<dev_t> devices{info.st_dev};
    auto table = ReadMountTable(paths.mountInfo);
    if (!table.ok()) return devices;
    for (const MountEntry& entry : table.value()) {
        if (makedev(entry.major, entry.minor) != info.st_dev) continue;
        struct stat source {};
        if (::stat(entry.source.c_str(), &source) == 0 && S_ISBLK(source.st_mode)) devices.push_back(source.st_rdev);
    }
    return devices;
}

bool SameOrContaining(dev_t a, dev_t b, const OutputSafetyPaths& paths) {
    if (a == b) return true;
    auto diskA = DiskOf(a, paths), diskB = DiskOf(b, paths);
    return (diskA && *diskA == b) || (diskB && *diskB == a);
}

// A loop device (or a partition of one) whose backing file is the file described by image.
bool IsLoopOver(dev_t device, const struct stat& image, const OutputSafetyPaths& paths) {
    dev_t loop = device;
    if (major(loop) != kLoopMajor) {
        auto disk = DiskOf(device, paths);
        if (!disk || major(*disk) != kLoopMajor) return false;
        loop = *disk;
    }
    auto backing = ReadLine(paths.sysDevBlock + "/" + DevName(loop) + "/loop/backing_file");
    struct stat info {};
    return backing && ::stat(backing->c_str(), &info) == 0 && info.st_dev == image.st_dev &&
           info.st_ino == image.st_ino;
}

}  // namespace

std::string ParentFolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WritesOntoVolume(const std::string& folder, const std::string& volumePath, const OutputSafetyPaths& paths) {
    struct stat volume {};
    std::string path = volumePath;
    // "disk.img#2" names partition 2 of disk.img: the file or device is disk.img.
    if (::stat(path.c_str(), &volume) != 0) {
        std::size_t hash = path.find_last_of('#');
        if (hash == std::string::npos) return false;
        path.erase(hash);
        if (::stat(path.c_str(), &volume) != 0) return false;
    }
    for (dev_t device : DevicesOfFolder(folder, paths)) {
        if (S_ISBLK(volume.st_mode) && SameOrContaining(device, volume.st_rdev, paths)) return true;
        if (S_ISREG(volume.st_mode) && IsLoopOver(device, volume, paths)) return true;
    }
    return false;
}

}  // namespace kestrova
