// FAT32's boot sector: known by its parameter block, whatever OEM name the formatter wrote, and
// its backup copy at BPB_BkBootSec (sector 6).
#include "volume/fat_parameter_block.h"
#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

// FAT32's type label in its extended parameter block.
constexpr std::size_t kFat32TypeLabel = 82;
constexpr char kFat32Label[] = "FAT32   ";
// BPB_BkBootSec (offset 50, 16-bit), the sector of the backup boot sector.
constexpr std::size_t kFat32BackupBootSector = 50;
constexpr std::uint64_t kFat32UsualBackupSector = 6;
constexpr std::uint64_t kSectorSizes[] = {512, 4096};

// A root-entry count of 0, a 16-bit sectors-per-FAT of 0 and a non-zero 32-bit one.
bool HasFat32ParameterBlock(ByteView sector) {
    return sector.Has(0, fat_bpb::kSectorsPerFat32 + 4) && fat_bpb::HasFatSectorsAndClusters(sector) &&
           sector.Le16(fat_bpb::kRootEntryCount) == 0 && sector.Le16(fat_bpb::kSectorsPerFat16) == 0 &&
           sector.Le32(fat_bpb::kSectorsPerFat32) != 0;
}

// ... and reserved sectors or FATs: NTFS zeroes both, and its parameter block otherwise passes.
bool Accepts(ByteView sector) {
    return HasFat32ParameterBlock(sector) &&
           (sector.Le16(fat_bpb::kReservedSectors) != 0 || sector.Le8(fat_bpb::kNumberOfFats) != 0);
}

bool Claims(ByteView sector) { return sector.Equals(kFat32TypeLabel, kFat32Label, sizeof kFat32Label - 1); }

std::vector<std::uint64_t> BackupOffsets(std::uint64_t) {
    return {kFat32UsualBackupSector * kSectorSizes[0], kFat32UsualBackupSector * kSectorSizes[1]};
}

// Counted in the copy's own bytes per sector, and at the sector it names.
bool BackupFits(Volume&, std::uint64_t offset, ByteView copy) {
    return copy.Le16(fat_bpb::kBytesPerSector) * kFat32UsualBackupSector == offset &&
           copy.Le16(kFat32BackupBootSector) == kFat32UsualBackupSector;
}

std::optional<std::uint64_t> StartOfBackupAt(ByteView sector, std::uint64_t position) {
    std::uint64_t distance = 0;
    const std::uint64_t sectors = sector.Le16(kFat32BackupBootSector);
    const std::uint64_t sectorSize = sector.Le16(fat_bpb::kBytesPerSector);
    if (sectors == 0 || sectorSize == 0 || __builtin_mul_overflow(sectors, sectorSize, &distance) ||
        distance > position)
        return std::nullopt;
    return position - distance;
}

}  // namespace

const FileSystemSignature& Fat32Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Fat32,
        .name = "FAT32",
        .accepts = Accepts,
        .claims = Claims,
        .rulesClaim = true,
        .describedSize = fat_bpb::DescribedBytes,
        .backupOffsets = BackupOffsets,
        .backupFits = BackupFits,
        .backupLeads = true,
        .startOfBackupAt = StartOfBackupAt,
        .startBeforeEnd = nullptr,
        .bootRegionHolds = nullptr,
    };
    return signature;
}

}  // namespace kestrova
