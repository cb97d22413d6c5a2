/*
 * Answers two questions about a target by matching sysfs devices against the mount table: is the
 * running system on it, and where is it mounted. Both functions first find the target in a fresh
 * device list, and a path that is not in it is neither a system volume nor mounted. The system
 * check walks down from "/" to the devices beneath it, while the mount search looks from a disk to
 * its partitions.
 */
#include "disks/system_volume.h"

#include <set>

namespace kestrova {

namespace {

// The pointer goes into the caller's vector and holds only while that vector is unchanged.
const BlockDevice* ByName(const std::vector<BlockDevice>& devices, const std::string& name) {
    for (const BlockDevice& device : devices)
        if (device.name == name) return &device;
    return nullptr;
}

// The devices holding "/", then everything under them: slaves, and each partition's disk.
std::set<std::string> SystemDeviceNames(const std::vector<BlockDevice>& devices,
                                        const std::vector<MountEntry>& mounts) {
    std::vector<std::string> pending;
    for (const MountEntry& mount : mounts) {
        if (mount.mountPoint != "/") continue;
        for (const BlockDevice& device : devices)
            if (MountIsOn(mount, device)) pending.push_back(device.name);
    }
    std::set<std::string> names;
    // Each name taken off adds its disk and its slaves. With "/" on dm-0, whose slave is sda2, the
    // set grows to dm-0, sda2 and sda.
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        // The set also ends a loop in a damaged slaves tree.
        if (!names.insert(name).second) continue;
        const BlockDevice* device = ByName(devices, name);
        // A name with no listed device stays in the set but leads no further.
        if (device == nullptr) continue;
        if (!device->parentDisk.empty()) pending.push_back(device->parentDisk);
        for (const std::string& slave : device->slaves) pending.push_back(slave);
    }
    return names;
}

}  // namespace

bool IsSystemVolume(const std::string& path, const SystemPaths& paths) {
    std::vector<BlockDevice> devices = ReadBlockDevices(paths.sysBlockDir);
    const BlockDevice* target = FindBlockDevice(devices, path);
    if (target == nullptr) return false;
    auto mounts = ReadMountTable(paths.mountInfoPath);
    if (!mounts.ok()) return true;
    return SystemDeviceNames(devices, mounts.value()).contains(target->name);
}

std::vector<std::string> MountPointsOf(const std::string& path, const SystemPaths& paths) {
    std::vector<BlockDevice> devices = ReadBlockDevices(paths.sysBlockDir);
    const BlockDevice* target = FindBlockDevice(devices, path);
    if (target == nullptr) return {};
    auto mounts = ReadMountTable(paths.mountInfoPath);
    if (!mounts.ok()) return {};
    std::vector<std::string> points;
    for (auto mount = mounts.value().rbegin(); mount != mounts.value().rend(); ++mount) {
        for (const BlockDevice& device : devices) {
            // A whole disk takes in the mounts of its partitions; a partition matches only itself,
            // unless it is named as another's parent.
            bool ours = &device == target || device.parentDisk == target->name;
            if (ours && MountIsOn(*mount, device)) {
                points.push_back(mount->mountPoint);
                // One mount adds its folder once, even if another device would match too.
                break;
            }
        }
    }
    return points;
}

}  // namespace kestrova
