#include "recovery/output_safety.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <vector>

#include "disks/mount_table.h"
#include "volume/volume_name.h"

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

// What a folder's files are written to: the device number of its file system, and what the
// mount table names as that mount's source: a block device (ntfs-3g on /dev/sdb1 gets an
// anonymous device number of its own) or a regular file (ntfs-3g on an image file).
struct FolderStorage {
    std::vector<dev_t> devices;
    std::vector<struct stat> files;
};

FolderStorage StorageOfFileSystem(dev_t fileSystem, const OutputSafetyPaths& paths) {
    FolderStorage storage{{fileSystem}, {}};
    auto table = ReadMountTable(paths.mountInfo);
    if (!table.ok()) return storage;
    for (const MountEntry& entry : table.value()) {
        if (makedev(entry.major, entry.minor) != fileSystem) continue;
        struct stat source {};
        if (::stat(entry.source.c_str(), &source) != 0) continue;
        if (S_ISBLK(source.st_mode)) storage.devices.push_back(source.st_rdev);
        if (S_ISREG(source.st_mode)) storage.files.push_back(source);
    }
    return storage;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameOrContaining(dev_t a, dev_t b, const OutputSafetyPaths& paths) {
    if (a == b) return true;
    auto diskA = DiskOf(a, paths), diskB = DiskOf(b, paths);
    return (diskA && *diskA == b) || (diskB && *diskB == a);
}

// The loop device itself for a loop device or a partition of one; nothing for other devices.
std::optional<dev_t> LoopOf(dev_t device, const OutputSafetyPaths& paths) {
    if (major(device) == kLoopMajor) return device;
    auto disk = DiskOf(device, paths);
    if (disk && major(*disk) == kLoopMajor) return disk;
    return std::nullopt;
}

// The file behind a loop device (or a partition of one), as sysfs names it.
std::optional<struct stat> BackingFileOf(dev_t device, const OutputSafetyPaths& paths) {
    auto loop = LoopOf(device, paths);
    if (!loop) return std::nullopt;
    auto backing = ReadLine(paths.sysDevBlock + "/" + DevName(*loop) + "/loop/backing_file");
    struct stat info {};
    if (!backing || ::stat(backing->c_str(), &info) != 0) return std::nullopt;
    return info;
}

// The volume as the folder's storage could show it: its block device, and the image file that
// holds its bytes (the file itself, or the file behind a loop device).
struct VolumeStorage {
    std::optional<dev_t> device;
    std::optional<struct stat> file;
};

std::optional<VolumeStorage> StorageOfVolume(const std::string& volumePath, const OutputSafetyPaths& paths) {
    struct stat volume {};
    // "disk.img#2" and "disk.img@1048576" lie in disk.img: the file or device is disk.img.
    if (::stat(ParseVolumeName(volumePath).file.c_str(), &volume) != 0) return std::nullopt;
    if (S_ISBLK(volume.st_mode)) return VolumeStorage{volume.st_rdev, BackingFileOf(volume.st_rdev, paths)};
    if (S_ISREG(volume.st_mode)) return VolumeStorage{std::nullopt, volume};
    return std::nullopt;
}

bool StorageHoldsVolume(const FolderStorage& storage, const std::string& volumePath, const OutputSafetyPaths& paths) {
    auto volume = StorageOfVolume(volumePath, paths);
    if (!volume) return false;
    for (dev_t device : storage.devices) {
        if (volume->device && SameOrContaining(device, *volume->device, paths)) return true;
        auto backing = BackingFileOf(device, paths);
        if (volume->file && backing && SameFile(*backing, *volume->file)) return true;
    }
    for (const struct stat& source : storage.files)
        if (volume->file && SameFile(source, *volume->file)) return true;
    return false;
}

}  // namespace

std::string ParentFolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WritesOntoVolume(const std::string& folder, const std::string& volumePath, const OutputSafetyPaths& paths) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return StorageHoldsVolume(StorageOfFileSystem(info.st_dev, paths), volumePath, paths);
}

bool DescriptorWritesOntoVolume(int fd, const std::string& volumePath, const OutputSafetyPaths& paths) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    // A redirection to a device writes that device; to a file, the file system it lies on.
    if (S_ISBLK(info.st_mode)) return StorageHoldsVolume(FolderStorage{{info.st_rdev}, {}}, volumePath, paths);
    if (!S_ISREG(info.st_mode)) return false;
    return StorageHoldsVolume(StorageOfFileSystem(info.st_dev, paths), volumePath, paths);
}

}  // namespace kestrova
