// Opening volumes by name (volume/volume_name.h): "disk.img#2" gives a volume over partition 2's
// bytes only, "disk.img@1048576" one over the bytes from 1048576 to disk.img's end, "disk.img"
// the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/volume.h"
#include "volume/volume_name.h"

namespace kestrova {

// Where a volume path's bytes lie: the whole of file, or [start, start + size) of it.
struct VolumeLocation {
    std::string file;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> size;  // none: up to the file's end
};

// Resolves "disk.img#N" through disk.img's partition table. A number the table does not hold,
// an extended partition (a container, not a volume) and a file without a partition table are
// ENOENT with a context that says which; a damaged table keeps its own error. "disk.img@START"
// needs no table: it is [START, end of disk.img), and ENOENT when disk.img has no byte START.
// A whole file's location has no size.
Result<VolumeLocation> LocateVolume(const VolumeName& name);
Result<VolumeLocation> LocateVolumePath(const std::string& path);

// Opens a volume read-only: the file or device itself, or a RangeVolume over one of its
// partitions or from its byte START on. This is how every command opens the selected disk.
Result<std::unique_ptr<Volume>> OpenVolume(const VolumeName& name);
Result<std::unique_ptr<Volume>> OpenVolumePath(const std::string& path);

// The words for a name whose file opens but holds no such volume ("disk.img has no partition
// 3", "The volume starts past the end of the disk: disk.img is 2097152 bytes long, and the volume would start at byte 4194304"), or whose partition table
// can't be read; nothing when the name is not at fault (a whole file, a file that can't be
// opened, a volume that is there).
std::optional<std::string> NoSuchVolumeWords(const std::string& path);

// What the classifier that decides which scan runs reads in a volume's head: "NTFS", "FAT32",
// "FAT16", "FAT12", "exFAT", "ext4", or "other" (also for a head that two kinds accept, which no scan
// reads).
std::string FileSystemName(ByteView head);

struct Partition;
// FileSystemName of the partition's head, read from disk.
Result<std::string> PartitionFileSystem(Volume& disk, const Partition& partition);

// One volume of a partitioned disk, for the disk list: its name "disk.img#1" and its size.
struct PartitionVolume {
    std::string path;
    unsigned number = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::string fileSystem;  // as FileSystemName
};

// The partitions of the image or device at path that can be opened as volumes (extended
// partitions left out), in number order; empty when path holds no partition table. path is a
// file or device as it is, never split.
Result<std::vector<PartitionVolume>> ListPartitionVolumes(const std::string& path);

}  // namespace kestrova
