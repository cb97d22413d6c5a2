/*
 * Answers both the scan and the restore of an NTFS volume with an error message through the
 * session's host and a Failed outcome, reading and writing nothing.
 */
#include "ntfs/ntfs_recovery.h"

namespace kestrova {

CommandOutcome ScanNtfsVolume(RecoverySession& session, Volume&, ByteView) {
    session.host().ShowMessage(MessageForm::Error, u"NTFS or FAT32 file systems are supported only");
    return CommandOutcome::Failed;
}

CommandOutcome RestoreNtfsFile(RecoverySession& session, Volume&, OutputSink&, ByteView, const FoundFile&) {
    session.host().ShowMessage(MessageForm::Error, u"NTFS or FAT32 file systems are supported only");
    return CommandOutcome::Failed;
}

}  // namespace kestrova
