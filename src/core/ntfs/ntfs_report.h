// What a record read that did not yield a record means for the user.
#pragma once

#include <optional>

#include "ntfs/ntfs_file_record.h"
#include "rows/file_system_reader.h"

namespace kestrova {

// Nothing for a record; otherwise CantReadMft when its first sector failed and
// CantReadFileRecord when the rest failed, the update sequence cannot be applied, or the
// signature "FILE" is missing where it is needed (EUCLEAN: the bytes are there but are no
// usable file record).
std::optional<ReadProblem> UnreadRecordProblem(const RecordRead& read, std::uint64_t where);

}  // namespace kestrova
