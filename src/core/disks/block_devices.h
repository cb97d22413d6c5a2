// The machine's block devices as sysfs describes them under /sys/class/block: disks,
// partitions, loop and device-mapper volumes. The folder is a parameter so that tests read a
// tree of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disks/mount_table.h"

namespace kestrova {

struct BlockDevice {
    std::string name;             // "sdb1", "loop0", "dm-0", "sr0"
    std::uint64_t sizeBytes = 0;  // sysfs "size" counts 512-byte units whatever the sector size
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool removable = false;           // the disk's "removable" flag (a partition takes its disk's)
    std::string parentDisk;           // the whole disk of a partition, "" for anything else
    std::string mapperName;           // a device-mapper volume's name ("vg-root"), "" otherwise
    std::vector<std::string> slaves;  // devices this one is built on (dm, md)
};

// Where the listing and the guard look; tests point these at a tree of their own.
struct SystemPaths {
    std::string sysBlockDir = "/sys/class/block";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::string udevDataDir = "/run/udev/data";     // "b8:17" per block device
    std::string byLabelDir = "/dev/disk/by-label";  // links named by the file systems' labels
};

// Every entry of the folder, in natural name order ("sda2" before "sda10"); entries whose
// size cannot be read have size 0.
std::vector<BlockDevice> ReadBlockDevices(const std::string& sysBlockDir);

// Name order with digit runs compared as numbers, so loop10 follows loop9.
bool NaturalNameLess(const std::string& left, const std::string& right);

// The device that a path names: by device number when the path is a block device here,
// otherwise by its name under /dev (or /dev/mapper).
const BlockDevice* FindBlockDevice(const std::vector<BlockDevice>& devices, const std::string& path);

// True when the mount entry is a mount of the device.
bool MountIsOn(const MountEntry& mount, const BlockDevice& device);

}  // namespace kestrova
