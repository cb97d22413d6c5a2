// The file system a boot sector says it is, by its own labels first, as opposed to the one whose
// rules its numbers pass (ClassifyBootSector). A damaged volume is worded by what it claims:
// numbers that pass FAT32's rules make no FAT16-labelled volume a FAT32 one; a sector without a
// label is FAT32 only where its parameter block passes FAT32's rules, and claims nothing
// otherwise (a garbled NTFS or exFAT name is refused as no file system Kestrova reads).
#pragma once

#include <optional>

#include "base/bytes.h"
#include "volume/boot_sector.h"

namespace kestrova {

// The first file system of the table whose signature the sector claims (NTFS and exFAT by the
// name they write where FAT keeps its OEM name, FAT by the type label of its extended parameter
// block); where no label names one, the file system whose rules alone claim it (rulesClaim:
// FAT32's parameter block). Nothing when the sector claims none of them.
std::optional<FileSystemKind> ClaimedFileSystemKind(ByteView sector);

}  // namespace kestrova
