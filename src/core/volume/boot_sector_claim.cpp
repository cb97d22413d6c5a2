#include "volume/boot_sector_claim.h"

#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

// Where FAT writes its type label: in FAT32's extended parameter block, and in FAT12/16's.
constexpr std::size_t kFat32TypeLabel = 82;
constexpr std::size_t kFat16TypeLabel = 54;
constexpr std::size_t kLabelLength = 8;

}  // namespace

std::optional<BootSectorKind> ClaimedBootSectorKind(ByteView sector) {
    if (sector.Equals(fat_bpb::kOemName, "NTFS    ", kLabelLength)) return BootSectorKind::Ntfs;
    if (sector.Equals(fat_bpb::kOemName, "EXFAT   ", kLabelLength)) return BootSectorKind::ExFat;
    if (sector.Equals(kFat32TypeLabel, "FAT32   ", kLabelLength)) return BootSectorKind::Fat32;
    if (sector.Equals(kFat16TypeLabel, "FAT16   ", kLabelLength)) return BootSectorKind::Fat16;
    if (sector.Equals(kFat16TypeLabel, "FAT12   ", kLabelLength)) return BootSectorKind::Fat12;
    return std::nullopt;
}

}  // namespace kestrova
