// The volumes a whole disk holds, as the headless scan of a disk lists them. Only declared here
// (lost_partitions.cpp finds them), so that the operations reach them without the window's
// command for lost partitions, which includes the session and through it the operations.
#pragma once

#include <string>
#include <vector>

#include "volume/lost_volume_search.h"
#include "volume/volume.h"

namespace kestrova {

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
