#include "ntfs/ntfs_report.h"

#include "ntfs/ntfs_messages.h"

namespace kestrova {

bool ReportUnreadRecord(RecoverySession& session, const RecordRead& read) {
    switch (read.kind) {
        case RecordReadKind::Record:
            return false;
        case RecordReadKind::FirstReadFailed:
            session.Report(read.errorCode, ntfs_messages::kCantReadMft);
            return true;
        case RecordReadKind::RestReadFailed:
            session.Report(read.errorCode, ntfs_messages::kCantReadFileRecord);
            return true;
        case RecordReadKind::NotARecord:
        case RecordReadKind::Damaged:
            // Not a system failure: the bytes are there but are no usable file record.
            session.Report(EUCLEAN, ntfs_messages::kCantReadFileRecord);
            return true;
    }
    return true;
}

}  // namespace kestrova
