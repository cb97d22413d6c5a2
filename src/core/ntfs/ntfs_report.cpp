#include "ntfs/ntfs_report.h"

namespace kestrova {

std::optional<ReadProblem> UnreadRecordProblem(const RecordRead& read, std::uint64_t where) {
    switch (read.kind) {
        case RecordReadKind::Record:
            return std::nullopt;
        case RecordReadKind::FirstReadFailed:
            return ReadProblem{ReadProblemCode::CantReadMft, read.errorCode, where, 0};
        case RecordReadKind::RestReadFailed:
            return ReadProblem{ReadProblemCode::CantReadFileRecord, read.errorCode, where, 0};
        case RecordReadKind::NotARecord:
        case RecordReadKind::Damaged:
            break;
    }
    return ReadProblem{ReadProblemCode::CantReadFileRecord, EUCLEAN, where, 0};
}

}  // namespace kestrova
