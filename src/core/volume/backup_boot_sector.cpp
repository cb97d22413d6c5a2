/*
 * Finds believable copies of a boot sector by asking each file system's signature. The signature
 * proposes offsets, CopyOfKind reads and classifies what lies there, and backupFits has the last
 * word. The remaining functions pass a question to one kind's signature and supply the answer when
 * that kind has no such rule.
 */
#include "volume/backup_boot_sector.h"

#include <optional>

#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

// The head at offset when the classifier accepts it as kind and nothing else.
std::optional<VolumeHead> CopyOfKind(Volume& volume, std::uint64_t offset, FileSystemKind kind) {
    auto head = ReadVolumeHeadAt(volume, offset);
    if (!head) return std::nullopt;
    BootSectorClass classified = ClassifyBootSector(*head);
    // The offset was proposed for one kind, so a valid boot sector of another kind found there is
    // refused, not returned under that other kind.
    if (classified.kind != kind) return std::nullopt;
    classified.copy = BootSectorCopy::Backup;
    classified.copyOffset = offset;
    return VolumeHead{std::move(*head), classified};
}

void AddCopies(Volume& volume, const FileSystemSignature& signature, std::vector<VolumeHead>& copies) {
    // A kind without backupOffsets keeps no copies. One that has it must have backupFits too,
    // which is called below without a null check.
    if (signature.backupOffsets == nullptr) return;
    for (std::uint64_t offset : signature.backupOffsets(volume.Size())) {
        auto copy = CopyOfKind(volume, offset, signature.kind);
        if (copy && signature.backupFits(volume, offset, copy->bytes)) copies.push_back(std::move(*copy));
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadVolumeHeadAt(Volume& volume, std::uint64_t offset) {
    std::vector<std::uint8_t> head(kVolumeHeadSize);
    auto read = volume.ReadAt(offset, head);
    // An error and a too short read look the same to the caller, so one bad sector costs a single
    // copy and the search goes on. The resize keeps unread zeros from passing as volume data.
    if (!read.ok() || read.value() < kBootSectorSize) return std::nullopt;
    head.resize(read.value());
    return head;
}

std::vector<VolumeHead> ReadBackupBootSectors(Volume& volume) {
    std::vector<VolumeHead> copies;
    for (const FileSystemSignature* signature : FileSystemSignatures()) AddCopies(volume, *signature, copies);
    return copies;
}

std::vector<VolumeHead> ReadLeadingBackupBootSectors(Volume& volume) {
    std::vector<VolumeHead> copies;
    for (const FileSystemSignature* signature : FileSystemSignatures())
        if (signature->backupLeads) AddCopies(volume, *signature, copies);
    return copies;
}

std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, FileSystemKind kind, std::uint64_t position) {
    const FileSystemSignature* signature = SignatureOf(kind);
    if (signature == nullptr || signature->startOfBackupAt == nullptr) return std::nullopt;
    return signature->startOfBackupAt(sector, position);
}

bool BootRegionHolds(Volume& volume, std::uint64_t regionStart, ByteView sector, FileSystemKind kind) {
    const FileSystemSignature* signature = SignatureOf(kind);
    // A missing rule counts as holding, so true may only mean that there was nothing to check,
    // even for a kind without a signature.
    return signature == nullptr || signature->bootRegionHolds == nullptr ||
           signature->bootRegionHolds(volume, regionStart, sector);
}

bool PrimaryBootRegionHolds(Volume& volume, ByteView head) {
    return BootRegionHolds(volume, 0, head, ClassifyBootSector(head).kind);
}

}  // namespace kestrova
