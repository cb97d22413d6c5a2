#include "volume/boot_sector.h"

#include <optional>

#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

// The cluster count below which a FAT12/16 volume's entries are 12 bits wide.
constexpr std::uint64_t kFat12ClusterLimit = 4085;

bool IsPowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

bool HasPlausibleSectorsAndClusters(ByteView sector) {
    const unsigned bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           IsPowerOfTwo(sector.Le8(fat_bpb::kSectorsPerCluster));
}

// FAT12 or FAT16 by the cluster count of the data region; nothing when the fields leave no
// data region at all.
std::optional<BootSectorKind> ClassifyFat12Or16(ByteView sector) {
    if (!sector.Has(0, 40) || !HasPlausibleSectorsAndClusters(sector)) return std::nullopt;
    const std::uint64_t rootEntries = sector.Le16(fat_bpb::kRootEntryCount);
    const std::uint64_t sectorsPerFat = sector.Le16(fat_bpb::kSectorsPerFat16);
    if (rootEntries == 0 || sectorsPerFat == 0) return std::nullopt;
    const std::uint64_t bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    std::uint64_t totalSectors = sector.Le16(fat_bpb::kTotalSectors16);
    if (totalSectors == 0) totalSectors = sector.Le32(fat_bpb::kTotalSectors32);
    const std::uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t metaSectors =
        sector.Le16(fat_bpb::kReservedSectors) + sector.Le8(fat_bpb::kNumberOfFats) * sectorsPerFat + rootSectors;
    if (totalSectors <= metaSectors) return std::nullopt;
    const std::uint64_t clusters = (totalSectors - metaSectors) / sector.Le8(fat_bpb::kSectorsPerCluster);
    return clusters < kFat12ClusterLimit ? BootSectorKind::Fat12 : BootSectorKind::Fat16;
}

}  // namespace

bool IsNtfsBootSector(ByteView sector) { return sector.Equals(3, "NTFS", 4); }

bool IsFat32BootSector(ByteView sector) {
    if (!sector.Has(0, 40)) return false;
    return HasPlausibleSectorsAndClusters(sector) && sector.Le16(fat_bpb::kRootEntryCount) == 0 &&
           sector.Le16(fat_bpb::kSectorsPerFat16) == 0 && sector.Le32(fat_bpb::kSectorsPerFat32) != 0;
}

BootSectorKind ClassifyBootSector(ByteView sector) {
    if (IsNtfsBootSector(sector)) return BootSectorKind::Ntfs;
    if (IsFat32BootSector(sector)) return BootSectorKind::Fat32;
    if (sector.Equals(3, "EXFAT   ", 8)) return BootSectorKind::ExFat;
    return ClassifyFat12Or16(sector).value_or(BootSectorKind::Other);
}

const char* BootSectorKindName(BootSectorKind kind) {
    switch (kind) {
        case BootSectorKind::Ntfs:
            return "NTFS";
        case BootSectorKind::Fat32:
            return "FAT32";
        case BootSectorKind::Fat16:
            return "FAT16";
        case BootSectorKind::Fat12:
            return "FAT12";
        case BootSectorKind::ExFat:
            return "exFAT";
        case BootSectorKind::Other:
            break;
    }
    return "other";
}

}  // namespace kestrova
