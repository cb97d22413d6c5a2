// The volumes a whole disk holds, as the headless scan of a disk lists them, and the lost ones
// among them: volumes of a whole-disk image or device that its partition table does not name (a
// table overwritten or deleted, a partition removed from it), found by the search in
// volume/lost_volume_search.h and confirmed by the readers (listed only when the reader of its
// file system finds the structures its boot sector describes), each opening as "disk.img@START".
// Kept apart from the window's command for lost partitions (lost_partitions.h), which includes the
// session and through it the operations, so that the operations reach them.
#pragma once

#include <string>
#include <vector>

#include "base/progress.h"
#include "volume/lost_volume_search.h"
#include "volume/partition_table.h"
#include "volume/volume.h"

namespace kestrova {

enum class LostSearchDepth : std::uint8_t {
    Quick,     // where volumes start: seconds on any disk
    Thorough,  // every sector of the free stretches, read once in order
};

struct LostVolumes {
    std::vector<FoundVolume> volumes;  // in start order
    bool cancelled = false;
};

// The stretches of disk the search leaves alone: the table's partitions (extended containers
// aside) when one of them holds a volume a reader takes; nothing when there is no table (table
// null, or a table that names no such volume), so the whole disk is searched; the whole disk
// when it is itself one volume.
std::vector<DiskStretch> StretchesInUse(Volume& disk, const PartitionTable* table);

// Whether the head describes a volume at start of disk whose structures are there.
bool ConfirmVolumeAt(Volume& disk, std::uint64_t start, ByteView head);

// Searches disk outside StretchesInUse; progress is asked only by the thorough search. Only the
// volumes that open as "disk.img@START" are kept.
LostVolumes FindLostVolumes(Volume& disk, const PartitionTable* table, LostSearchDepth depth,
                            Progress* progress = nullptr);

// "disk.img@START" for each found volume of the disk at path.
std::string LostVolumeName(const std::string& diskPath, const FoundVolume& volume);

// A volume of a whole disk that a reader reads, by its own name.
struct VolumeOnDisk {
    std::string name;     // "disk.img#1" for a table's partition, "disk.img@START" for a found one
    DiskStretch stretch;  // the bytes it holds
};

// The volumes on the disk at diskPath whose own scans read them, in start order: the table's
// partitions that hold a volume a reader takes, and the volumes the quick search finds outside
// them (extended containers and partitions no reader takes are none of them). A disk that is
// itself one volume holds none.
std::vector<VolumeOnDisk> ReadableVolumesOnDisk(Volume& disk, const std::string& diskPath);

}  // namespace kestrova
