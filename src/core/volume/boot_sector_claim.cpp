/*
 * Finds the file system a sector claims to be, in two passes: each signature's own label test in
 * table order, then the numeric classification for kinds whose rules count as a claim.
 */
#include "volume/boot_sector_claim.h"

#include "volume/file_system_signature.h"

namespace kestrova {

std::optional<FileSystemKind> ClaimedFileSystemKind(ByteView sector) {
    for (const FileSystemSignature* signature : FileSystemSignatures())
        if (signature->claims != nullptr && signature->claims(sector)) return signature->kind;
    // An ambiguous sector has kind None here, so it claims nothing unless a label matched above.
    const FileSystemSignature* classified = SignatureOf(ClassifyBootSector(sector).kind);
    if (classified != nullptr && classified->rulesClaim) return classified->kind;
    return std::nullopt;
}

}  // namespace kestrova
