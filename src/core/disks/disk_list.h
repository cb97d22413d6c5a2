// The disk list's data: one row per volume (every block device with a size, and the image
// files the user names), with capacity and free space in megabytes of 1,000,000 bytes, the
// picture of its type, and DriveSizeMap, from which Create image scales its progress.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "disks/block_devices.h"

namespace kestrova {

// The picture index of a row, in the order of the disk list's image list.
enum class DriveType : int { Fixed = 0, Removable = 1, Remote = 2, CdRom = 3 };

struct DriveSizes {
    std::uint32_t capacityMB = 0;  // size / 1,000,000, the quotient's low 32 bits
    std::uint32_t freeMB = 0;      // bytes free to the caller / 1,000,000; 0 when not mounted
};

// Keyed by the row's volume path. operator[] of a path that is not listed inserts an entry of
// zeros and yields it, as Create image's lookup expects.
using DriveSizeMap = std::map<std::string, DriveSizes>;

struct DiskRow {
    std::string path;  // column 0: "/dev/sdb1" or the image file's path; MakeVolumePath's input
    std::uint64_t sizeBytes = 0;
    std::optional<std::uint64_t> freeBytes;  // only for a mounted volume
    DriveType type = DriveType::Fixed;
    // What people know the volume by: "SanDisk Cruzer 16 GB - CAMERA (FAT32)"; "" for an image.
    std::string description{};

    // The row as the lists show it, the path first: "/dev/sdb1 - SanDisk Cruzer 16 GB - CAMERA (FAT32)".
    std::string Text() const;

    DriveSizes Sizes() const;
    std::u16string CapacityText() const;   // "%u MB"
    std::u16string FreeSpaceText() const;  // "%u MB", or "" when the volume is not mounted
};

// Megabytes of 1,000,000 bytes, truncated, only the low 32 bits kept.
std::uint32_t ToMegabytes(std::uint64_t bytes);

// The bytes free to the caller on the file system mounted at a folder, or nothing.
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::string& mountPoint)>;
std::optional<std::uint64_t> FreeBytesForCaller(const std::string& mountPoint);

// Every block device with a non-zero size, in name order, as rows.
std::vector<DiskRow> ListDisks(const SystemPaths& paths = {}, const FreeSpaceQuery& freeBytesOf = FreeBytesForCaller);

// A row for a volume the user names: an image file (capacity from its length) or a block
// device (capacity from the device), or a volume of either ("disk.img#2", "disk.img@1048576":
// capacity from the volume's bytes); no free space.
Result<DiskRow> DiskRowForPath(const std::string& path);

// The rows for an image or device the user names: its own row and, when it begins with a
// partition table, one row per partition ("disk.img#1", "disk.img#2", ...), so that each
// partition is a volume of its own. A damaged table leaves just the file's own row; a volume
// name ("disk.img#2", "disk.img@1048576") is its own row alone. A whole file that is only a
// file (IsPlainFile, volume/plain_file.h) is refused with kNotAVolumeCode.
Result<std::vector<DiskRow>> DiskRowsForPath(const std::string& path);

// Empties the map and records every row's sizes under its path.
void FillDriveSizeMap(const std::vector<DiskRow>& rows, DriveSizeMap& map);

}  // namespace kestrova
