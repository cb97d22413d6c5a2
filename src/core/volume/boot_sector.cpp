/*
 * Reads the start of a volume and decides which file system's boot sector it holds. The bytes from
 * ReadVolumeHead are meant for ClassifyBootSector, which asks each signature of the table and
 * records the kinds that accept them. The other functions look one kind up again, for its
 * described size or its displayed name. Nothing is kept between calls.
 */
#include "volume/boot_sector.h"

#include <algorithm>

#include "volume/file_system_signature.h"

namespace kestrova {

Result<std::vector<std::uint8_t>> ReadVolumeHead(Volume& volume) {
    std::vector<std::uint8_t> head(kVolumeHeadSize);
    auto read = volume.ReadAt(0, head);
    if (!read.ok()) {
        // The retry reuses the same buffer, cut to 512 bytes, so ReadAt asks for the boot sector
        // alone.
        head.resize(kBootSectorSize);
        read = volume.ReadAt(0, head);
        if (!read.ok()) return read.error();
    }
    // ReadAt may give fewer bytes than asked: a 1,536-byte answer leaves a 1,536-byte head, with
    // no zero padding that could pass for volume data.
    head.resize(read.value());
    return head;
}

bool BootSectorClass::Accepts(FileSystemKind candidate) const {
    const auto kinds = Accepted();
    return std::find(kinds.begin(), kinds.end(), candidate) != kinds.end();
}

BootSectorClass ClassifyBootSector(ByteView head) {
    // The boot-sector file systems read their first 512 bytes of it; ext's superblock lies
    // at byte 1024.
    const ByteView sector = head.Sub(0, std::min(head.size(), kVolumeHeadSize));
    BootSectorClass classified;
    // The count is tested before the rule is asked, so a ninth match can't write past accepted;
    // once eight kinds are in, the other signatures are not consulted.
    for (const FileSystemSignature* signature : FileSystemSignatures())
        if (classified.acceptedCount < BootSectorClass::kKinds && signature->accepts(sector))
            classified.accepted[classified.acceptedCount++] = signature->kind;
    // With two matches kind stays None and acceptedCount is 2, which is how IsAmbiguous tells such
    // a head from one that nothing accepts.
    if (classified.acceptedCount == 1) classified.kind = classified.accepted[0];
    return classified;
}

std::uint64_t DescribedVolumeSize(ByteView sector, FileSystemKind kind) {
    const FileSystemSignature* signature = SignatureOf(kind);
    return signature != nullptr ? signature->describedSize(sector) : 0;
}

const char* ClassifiedKindName(FileSystemKind kind) {
    return kind == FileSystemKind::None ? "other" : FileSystemKindName(kind);
}

}  // namespace kestrova
