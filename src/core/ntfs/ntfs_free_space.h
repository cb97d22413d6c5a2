// The NTFS deep scan's second part: after the MFT scan, the clusters the current $Bitmap marks
// free (less those of every listed row) are read once, in large sequential reads. The same
// bytes go to the session's carving and to the search for the records of a previous NTFS file
// system, whose files are listed under "/(previous file system)/" once the space is read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_condition.h"
#include "rows/file_system_reader.h"

namespace kestrova {

// What the MFT scan of a deep scan gathers on its way about the rows it lists.
struct NtfsListedClusters {
    std::vector<std::uint64_t> starts;  // volume offset of each row's first data byte
    std::vector<OffsetRange> ranges;    // volume byte ranges of every row's clusters
};

// Reads the free space of the volume; the bitmap is given up once the free clusters are
// counted (one bit per cluster is kept, not two).
ReadOutcome ReadNtfsFreeSpace(Volume& volume, const NtfsBootSector& boot, NtfsClusterBitmap bitmap,
                              NtfsListedClusters listed, std::u16string_view filter, ScanSink& sink);

}  // namespace kestrova
