#include "volume/boot_sector.h"

#include <optional>

namespace kestrova {

namespace {

constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kReservedSectorsOffset = 14;
constexpr std::size_t kNumberOfFatsOffset = 16;
constexpr std::size_t kRootEntryCountOffset = 17;
constexpr std::size_t kTotalSectors16Offset = 19;
constexpr std::size_t kSectorsPerFat16Offset = 22;
constexpr std::size_t kTotalSectors32Offset = 32;
constexpr std::size_t kSectorsPerFat32Offset = 36;
// The cluster count below which a FAT12/16 volume's entries are 12 bits wide.
constexpr std::uint64_t kFat12ClusterLimit = 4085;

bool IsPowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

bool HasPlausibleSectorsAndClusters(ByteView sector) {
    const unsigned bytesPerSector = sector.Le16(kBytesPerSectorOffset);
    return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           IsPowerOfTwo(sector.Le8(kSectorsPerClusterOffset));
}

// FAT12 or FAT16 by the cluster count of the data region; nothing when the fields leave no
// data region at all.
std::optional<BootSectorKind> ClassifyFat12Or16(ByteView sector) {
    if (!sector.Has(0, 40) || !HasPlausibleSectorsAndClusters(sector)) return std::nullopt;
    const std::uint64_t rootEntries = sector.Le16(kRootEntryCountOffset);
    const std::uint64_t sectorsPerFat = sector.Le16(kSectorsPerFat16Offset);
    if (rootEntries == 0 || sectorsPerFat == 0) return std::nullopt;
    const std::uint64_t bytesPerSector = sector.Le16(kBytesPerSectorOffset);
    std::uint64_t totalSectors = sector.Le16(kTotalSectors16Offset);
    if (totalSectors == 0) totalSectors = sector.Le32(kTotalSectors32Offset);
    const std::uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t metaSectors =
        sector.Le16(kReservedSectorsOffset) + sector.Le8(kNumberOfFatsOffset) * sectorsPerFat + rootSectors;
    if (totalSectors <= metaSectors) return std::nullopt;
    const std::uint64_t clusters = (totalSectors - metaSectors) / sector.Le8(kSectorsPerClusterOffset);
    return clusters < kFat12ClusterLimit ? BootSectorKind::Fat12 : BootSectorKind::Fat16;
}

}  // namespace

bool IsNtfsBootSector(ByteView sector) { return sector.Equals(3, "NTFS", 4); }

bool IsFat32BootSector(ByteView sector) {
    if (!sector.Has(0, 40)) return false;
    return HasPlausibleSectorsAndClusters(sector) && sector.Le16(kRootEntryCountOffset) == 0 &&
           sector.Le16(kSectorsPerFat16Offset) == 0 && sector.Le32(kSectorsPerFat32Offset) != 0;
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
