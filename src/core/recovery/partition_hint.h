// What to say when the selected volume is a whole disk: it begins with a partition table, not
// a file system, and each of its partitions ("disk.img#1") is a volume of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "volume/partition_volume.h"

namespace kestrova {

// The partitions of the disk at path with their file systems, in number order; nothing when
// path begins with a file system Kestrova reads, holds no partition table or can't be read
// (the scan's own messages tell that).
std::optional<std::vector<PartitionVolume>> WholeDiskPartitions(const std::string& path);

// "disk.img holds a partition table; select one of its partitions to scan:" and one line per
// partition, "disk.img#1 (NTFS)".
std::u16string WholeDiskMessage(const std::string& path, const std::vector<PartitionVolume>& partitions);

// The first partition whose file system Kestrova reads, or nothing.
std::optional<std::string> FirstReadablePartition(const std::vector<PartitionVolume>& partitions);

}  // namespace kestrova
