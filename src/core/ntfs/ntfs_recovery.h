// The NTFS side of the recovery commands: the scan that lists deleted files and the restore
// of one listed file.
#pragma once

#include "base/bytes.h"
#include "recovery/session.h"

namespace kestrova {

// Lists every deleted file of the volume's MFT; ends with the count message.
CommandOutcome ScanNtfsVolume(RecoverySession& session, Volume& volume, ByteView bootSector);
// Writes the listed file's unnamed data stream to output.
CommandOutcome RestoreNtfsFile(RecoverySession& session, Volume& volume, OutputSink& output, ByteView bootSector,
                               const FoundFile& file);

}  // namespace kestrova
