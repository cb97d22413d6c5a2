// Whether a restore would write onto the volume it recovers from. Writing there can overwrite
// the very clusters that the deleted files still occupy, so the user is asked first.
#pragma once

#include <string>

namespace kestrova {

struct OutputSafetyPaths {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysDevBlock = "/sys/dev/block";
};

// True when files created in folder (an existing folder) land on the volume at volumePath: the
// folder's file system lies on the volume's block device, on a partition of it or on the disk
// it is a partition of (a FUSE mount such as ntfs-3g counts through its mount source), or it
// lies on the volume's image file: mounted from that file itself (ntfs-3g on disk.img) or
// from a loop device (or a partition of one) backed by it. A loop device as the volume is
// judged by its backing file too. Files are compared by device and inode, never by name.
// False when either cannot be examined.
bool WritesOntoVolume(const std::string& folder, const std::string& volumePath, const OutputSafetyPaths& paths = {});
// The same for an open descriptor (standard output redirected to a file or a device).
bool DescriptorWritesOntoVolume(int fd, const std::string& volumePath, const OutputSafetyPaths& paths = {});

// The folder that a new file at path is created in ("." for a bare name).
std::string ParentFolderOf(const std::string& path);

inline constexpr char16_t kOutputOnScannedVolume[] =
    u"The chosen folder is on the volume being recovered: restoring there can overwrite the very "
    u"data that is being recovered. Continue?";

}  // namespace kestrova
