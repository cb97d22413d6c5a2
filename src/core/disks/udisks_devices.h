// The block devices and drives udisks2 publishes (its object manager's GetManagedObjects), read
// into plain values, and the disk list's rows described by them: the drive's vendor, model and
// size, the file system's label and type, a loop device's file. udisks2 reads the udev database
// too, but it answers where that database can't be read (a sandboxed desktop program), and it
// tells a USB disk from a fixed one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "disks/disk_identity.h"
#include "disks/disk_list.h"

struct sd_bus;
struct sd_bus_message;

namespace kestrova {

struct UdisksDrive {
    std::string vendor;      // Drive.Vendor: "SanDisk"
    std::string model;       // Drive.Model: "Cruzer"
    std::uint64_t size = 0;  // Drive.Size: the whole drive's bytes (0 without a medium)
    bool removable = false;  // Drive.Removable or MediaRemovable: a stick, a card, a USB disk
    bool optical = false;    // Drive.Optical, or a MediaCompatibility of "optical_*"
};

struct UdisksBlock {
    std::string device;  // Block.Device: "/dev/sdb1"
    std::uint64_t size = 0;
    std::string idLabel;      // Block.IdLabel: "CAMERA"
    std::string idType;       // Block.IdType: "vfat"
    std::string idVersion;    // Block.IdVersion: "FAT32"
    std::string drive = "/";  // Block.Drive: the drive's object, "/" for none (loop, dm)
    std::string backingFile;  // Loop.BackingFile
};

struct UdisksDevices {
    std::vector<UdisksBlock> blocks;
    std::map<std::string, UdisksDrive> drives;  // by object path
};

// Decodes a reply of org.freedesktop.DBus.ObjectManager.GetManagedObjects (a{oa{sa{sv}}}).
// A property whose value has another type than udisks2 documents is left out; a reply of
// another shape is an error.
Result<UdisksDevices> DecodeUdisksObjects(sd_bus_message* reply);

// Asks udisks2 on the connection for its objects.
Result<UdisksDevices> ReadUdisksDevices(sd_bus* bus);

// What udisks2 says people know the block device by.
DiskIdentity UdisksIdentity(const UdisksBlock& block, const UdisksDevices& devices);

// Gives each row whose path udisks2 knows udisks2's description (where it has one) and type
// (a removable or optical drive); the rows, their order and sizes stay the kernel's.
void DescribeWithUdisks(std::vector<DiskRow>& rows, const UdisksDevices& devices);

// The machine's disks: every block device with a size (ListDisks), described by udisks2 where
// it runs, else by the udev database and sysfs.
std::vector<DiskRow> ListMachineDisks();

}  // namespace kestrova
