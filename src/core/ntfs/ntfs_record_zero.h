// Record 0 of the MFT, which holds the MFT's own runs: read from the MFT, or from $MFTMirr when
// the MFT's own copy is torn, zeroed or without its runs. The scan and every restore that needs
// the MFT's map read it here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_compression_units.h"
#include "ntfs/ntfs_file_record.h"
#include "rows/read_problem.h"
#include "volume/volume.h"

namespace kestrova {

struct MftRecordZero {
    std::vector<std::uint8_t> buffer;
    RecordRead read;              // views into buffer
    std::uint64_t offset = 0;     // where the copy that was read lies on the volume
    std::vector<PlacedRun> runs;  // its unnamed $DATA's runs: the MFT's
    bool fromMirror = false;
    bool writtenWhole = false;  // its update sequence checks (UpdateSequenceHolds)
};

// Reads record 0 at the boot sector's MFT cluster (offset 48). When it can't be used (unreadable,
// no "FILE", a torn update sequence, no non-resident $DATA), the first record of $MFTMirr (its
// cluster at offset 56 of bootSector) is read and used when its update sequence checks and its
// $DATA starts at the MFT's cluster. When neither can be used, a record 0 that has runs but a
// torn update sequence is taken as it is; otherwise the problem of the MFT's own copy.
Result<std::unique_ptr<MftRecordZero>, ReadProblem> LoadMftRecordZero(Volume& volume, ByteView bootSector,
                                                                      const NtfsBootSector& boot);

// Whether a record's bytes as they lie on the volume (before its fix-ups) were written whole: a
// "FILE" record whose every 512-byte stride ends in the update sequence number. A write torn by
// a power cut, or zeros, fail this.
bool UpdateSequenceHolds(ByteView rawRecord);

}  // namespace kestrova
