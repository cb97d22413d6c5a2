// The file system a boot sector says it is, by its own labels, as opposed to the one whose
// rules its numbers pass (ClassifyBootSector). A damaged volume is worded by what it claims:
// numbers that pass FAT32's rules make no FAT16 volume or a blank sector a FAT32 one.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "volume/boot_sector.h"

namespace kestrova {

// The first file system of the table whose signature the sector claims (NTFS and exFAT by the
// name they write where FAT keeps its OEM name, FAT by the type label of its extended parameter
// block). Nothing when the sector names none of them.
std::optional<FileSystemKind> ClaimedFileSystemKind(ByteView sector);

}  // namespace kestrova
