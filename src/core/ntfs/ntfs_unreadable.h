// Where a deleted NTFS file's data meets the unreadable ranges of a rescued image: the scan
// lists those bytes with the row and counts them against its condition, the restore says they
// are zeros in the file it wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/ntfs_file_data.h"
#include "volume/volume.h"

namespace kestrova {

// The file's bytes that lie in the volume's unreadable ranges, as offsets in the file. Plain
// data: the bytes up to the initialized size along the runs, as a restore reads them (holes and
// the zeros past the initialized size are never read). Compressed data: every compression unit
// with a data cluster there, whole, since such a unit can't be decoded. Resident data lies in
// the record itself: none.
std::vector<OffsetRange> NtfsUnreadableBytes(const Volume& volume, const NtfsFileData& data, std::uint64_t clusterSize);

// The cluster (LCN) that holds the file's cluster vcn; nothing for a hole or a VCN no run holds.
std::optional<std::uint64_t> NtfsClusterOfVcn(const NtfsFileData& data, std::uint64_t vcn);

}  // namespace kestrova
