// Volume paths with a partition number: "disk.img#2" names partition 2 of the partition table
// at the start of disk.img (an image of a whole disk, or a whole-disk device), as Linux numbers
// it. Opening such a path gives a volume over that partition's bytes only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

struct VolumePathParts {
    std::string file;                   // the image file or device
    std::optional<unsigned> partition;  // the number after '#', when there is one
};

// Splits "disk.img#2" into "disk.img" and 2. A path that exists as it is (a file named
// "a#2.img" or even "x#2") is never split, nor is one whose '#' is not followed by digits only.
VolumePathParts SplitVolumePath(const std::string& path);

// Where a volume path's bytes lie: the whole of file, or [start, start + size) of it.
struct VolumeLocation {
    std::string file;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> size;  // none: up to the file's end
};

// Resolves "disk.img#N" through disk.img's partition table. A number the table does not hold,
// an extended partition (a container, not a volume) and a file without a partition table are
// ENOENT with a context that says which; a damaged table keeps its own error.
Result<VolumeLocation> LocateVolumePath(const std::string& path);

// Opens a volume path read-only: the file or device itself, or a RangeVolume over one of its
// partitions. This is how every command opens the selected disk.
Result<std::unique_ptr<Volume>> OpenVolumePath(const std::string& path);

// What the classifier that decides which scan runs reads in a volume's head: "NTFS", "FAT32",
// "FAT16", "FAT12", "exFAT", or "other" (also for a head that two kinds accept, which no scan
// reads).
std::string FileSystemName(ByteView head);

struct Partition;
// FileSystemName of the partition's head, read from disk.
Result<std::string> PartitionFileSystem(Volume& disk, const Partition& partition);

// One volume of a partitioned disk, for the disk list: its path "disk.img#1" and its size.
struct PartitionVolume {
    std::string path;
    unsigned number = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::string fileSystem;  // as FileSystemName
};

// The partitions of the image or device at path that can be opened as volumes (extended
// partitions left out), in number order; empty when path holds no partition table.
Result<std::vector<PartitionVolume>> ListPartitionVolumes(const std::string& path);

}  // namespace kestrova
