// The search for volumes that no partition table entry names: a table overwritten, a partition
// deleted. It reads where volumes start and proposes each boot sector it finds there (its own
// or a backup copy); the caller confirms that the structures it describes are there, since only
// the readers know them. Nothing is ever written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/bytes.h"
#include "base/progress.h"
#include "volume/boot_sector.h"
#include "volume/volume.h"

namespace kestrova {

struct FoundVolume {
    std::uint64_t start = 0;  // bytes from the disk's first byte
    std::uint64_t size = 0;   // bytes, as its boot sector describes the volume
    FileSystemKind kind = FileSystemKind::None;
    BootSectorCopy copy = BootSectorCopy::Primary;  // the copy it was found through
};

// A stretch of the disk [start, end).
struct DiskStretch {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Whether the head (a boot sector, its own or a copy) describes a volume that starts at start
// of disk and whose structures are there.
using VolumeConfirmer = std::function<bool(Volume& disk, std::uint64_t start, ByteView head)>;

// The quick search, in the stretches the partition table leaves free (gaps): at the 1 MiB,
// 63-sector and 16,065-sector (cylinder) boundaries of the first 16 MiB of each gap, at the
// start a backup boot sector kept in a volume's last sector (NTFS's) just before a gap's end
// points to, and after each volume it
// finds at its end's next sector and next 63-sector, cylinder and 1 MiB boundary. A place is
// read for its own boot sector and for the FAT32 and exFAT backups that follow it. Candidates
// inside a volume found already are passed over. In start order, one per start.
std::vector<FoundVolume> QuickSearchLostVolumes(Volume& disk, const std::vector<DiskStretch>& gaps,
                                                const VolumeConfirmer& confirm);

// The thorough search: each gap read once, in order, in 1 MiB reads, with a look at every
// 512-byte sector for a boot sector or a backup copy; a volume found is passed over whole.
// progress (when given) takes a Step(bytes of the disk passed, the disk's size) before each
// read and once at the end; when it answers false the search stops and cancelled is set. In start order, one per start.
std::vector<FoundVolume> ThoroughSearchLostVolumes(Volume& disk, const std::vector<DiskStretch>& gaps,
                                                   const VolumeConfirmer& confirm, Progress* progress, bool& cancelled);

// The stretches of a disk of diskSize bytes outside the used ones, in order.
std::vector<DiskStretch> GapsBetween(std::vector<DiskStretch> used, std::uint64_t diskSize);

}  // namespace kestrova
