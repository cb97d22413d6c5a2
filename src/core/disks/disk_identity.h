// What people recognise a volume by: the drive's vendor, model and size, the file system's
// label and type, and for a loop device the file behind it. Read from the udev database
// (which udisks2 reads too), sysfs and /dev/disk/by-label, so it needs no privileges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disks/block_devices.h"

namespace kestrova {

struct DiskIdentity {
    std::string vendor;                      // "SanDisk"; the drive's, for a partition too
    std::string model;                       // "Cruzer"
    std::optional<std::uint64_t> driveSize;  // the whole drive's bytes
    std::string backingFile;                 // a loop device's file
    std::string label;                       // "CAMERA"
    std::string fileSystem;                  // "FAT32", "NTFS", "exFAT", "ext4"
};

// "SanDisk Cruzer 16 GB - CAMERA (FAT32)", "/home/ann/card.img - FAT16", or "" when nothing is
// known; the row's text puts the path before it.
std::string DescribeDisk(const DiskIdentity& identity);

// The file system's name as people know it, from udev's (and udisks2's) type and version:
// "vfat" "FAT32" is "FAT32", "ntfs" is "NTFS"; other types keep their own name ("ext4").
std::string FileSystemName(const std::string& type, const std::string& version);

// A size as a desktop shows a drive's: decimal units, whole above 10 ("16 GB", "7.8 GB").
std::string DriveSizeText(std::uint64_t bytes);

// The identity of a listed device, from the udev database under paths.udevDataDir, sysfs
// under paths.sysBlockDir and the links of paths.byLabelDir; what none of them has stays empty.
DiskIdentity ReadDiskIdentity(const BlockDevice& device, const std::vector<BlockDevice>& all, const SystemPaths& paths);

}  // namespace kestrova
