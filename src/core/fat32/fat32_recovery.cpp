#include "fat32/fat32_recovery.h"

namespace kestrova {

CommandOutcome ScanFat32Volume(RecoverySession& session, Volume&, ByteView) {
    session.host().ShowMessage(MessageForm::Error, u"NTFS or FAT32 file systems are supported only");
    return CommandOutcome::Failed;
}

CommandOutcome RestoreFat32File(RecoverySession& session, Volume&, OutputSink&, ByteView, const FoundFile&) {
    session.host().ShowMessage(MessageForm::Error, u"NTFS or FAT32 file systems are supported only");
    return CommandOutcome::Failed;
}

}  // namespace kestrova
