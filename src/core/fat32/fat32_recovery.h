// The FAT32 side of the recovery commands: the directory walk that lists deleted files and the
// restore of one listed file.
#pragma once

#include "base/bytes.h"
#include "recovery/session.h"

namespace kestrova {

// Walks the directory tree and lists the deleted short-name entries; ends with the count message.
CommandOutcome ScanFat32Volume(RecoverySession& session, Volume& volume, ByteView bootSector);
// Writes the listed file's bytes, read contiguously from its first cluster, to output.
CommandOutcome RestoreFat32File(RecoverySession& session, Volume& volume, OutputSink& output, ByteView bootSector,
                                const FoundFile& file);

}  // namespace kestrova
