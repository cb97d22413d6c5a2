// Lost partitions: the volumes of a whole-disk image or device that its partition table does
// not name (a table overwritten or deleted, a partition removed from it), found by the search
// in volume/lost_volume_search.h and confirmed by the readers: a volume is listed only when
// the reader of its file system finds the structures its boot sector describes. Each opens as
// "disk.img@START".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recovery/session.h"
#include "recovery/volumes_on_disk.h"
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

// File > "Search for lost partitions...": the thorough search of the whole-disk image or device
// that holds the selected volume (the file of "disk.img#2" or "disk.img@START"), with the
// progress dialog (its bar the share of the disk read) and Cancel; what was found before a
// Cancel is kept in found, and diskPath names the disk searched. By itself the window runs only
// the quick search, and only on image files.
CommandOutcome OnSearchLostPartitions(RecoverySession& session, const std::optional<std::string>& selectedDisk,
                                      LostVolumes& found, std::string& diskPath);

}  // namespace kestrova
