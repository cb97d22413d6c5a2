// What Write image must know of a target before it writes: whether it holds the running
// system, and where it is mounted.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "disks/block_devices.h"
#include "disks/mount_table.h"

namespace kestrova {

// True when writing over the volume at path would overwrite the running system: the device
// that holds "/", anything it is built on (a device-mapper volume's slaves), and the whole
// disk of any of those partitions. A block device is refused too when the mount table cannot
// be read, since nothing then shows it is safe. An image file is never the system volume.
bool IsSystemVolume(const std::string& path, const SystemPaths& paths = {});

// The mount points of the volume and of its partitions, the latest mount first, so that a
// mount stacked on another is released before the one beneath it.
std::vector<std::string> MountPointsOf(const std::string& path, const SystemPaths& paths = {});

}  // namespace kestrova
