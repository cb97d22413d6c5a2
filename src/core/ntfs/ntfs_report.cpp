/*
 * Maps a record read's outcome to the problem reported: failed reads keep their error code,
 * unusable bytes become damage.
 */
#include "ntfs/ntfs_report.h"

namespace kestrova {

std::optional<ReadProblem> UnreadRecordProblem(const RecordRead& read, std::uint64_t where) {
    switch (read.kind) {
        case RecordReadKind::Record:
            return std::nullopt;
        case RecordReadKind::FirstReadFailed:
            return IoProblem(read.errorCode, where, ProblemSubject::Mft);
        case RecordReadKind::RestReadFailed:
            return IoProblem(read.errorCode, where, ProblemSubject::FileRecord);
        // ScanMftRun steps past these two without a report; for a restore or an MFT extension
        // record they are a problem.
        case RecordReadKind::NotARecord:
        case RecordReadKind::Damaged:
            break;
    }
    return DamageProblem(ProblemSubject::FileRecord, where);
}

}  // namespace kestrova
