// The FAT32 side of the recovery commands: the directory walk that lists deleted files and the
// restore of one listed file.
#pragma once

#include "base/bytes.h"
#include "fat32/fat32_boot_sector.h"
#include "recovery/session.h"

namespace kestrova {

// Walks the directory tree and lists the deleted short-name entries; ends with the count message.
CommandOutcome ScanFat32Volume(RecoverySession& session, Volume& volume, ByteView bootSector);
// Writes the listed file's bytes, read contiguously from its first cluster, to output.
CommandOutcome RestoreFat32File(RecoverySession& session, Volume& volume, OutputSink& output, ByteView bootSector,
                                const FoundFile& file);

// The volume's FAT32 geometry; an impossible one has been shown to the user in an error box.
Result<Fat32Geometry> Fat32GeometryOf(RecoverySession& session, const Volume& volume, ByteView bootSector);

}  // namespace kestrova
