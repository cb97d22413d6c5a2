// How the NTFS commands tell the user about a record they could not read.
#pragma once

#include "ntfs/ntfs_file_record.h"
#include "recovery/session.h"

namespace kestrova {

// Reports a record read that did not yield a record: the system's text, then "Can't read MFT"
// when its first sector failed and "Can't read file record" otherwise (the rest failed, the
// update sequence cannot be applied, or the signature "FILE" is missing where it is needed).
// Returns true when something was reported, false for a record.
bool ReportUnreadRecord(RecoverySession& session, const RecordRead& read);

}  // namespace kestrova
