// FAT12's and FAT16's boot sectors: one parameter block, told apart by the cluster count of the
// data region (the boundary the format fixes, not the formatter's label). Neither keeps a
// backup copy.
#include "volume/boot_sector.h"
#include "volume/fat_parameter_block.h"
#include "volume/file_system_signature.h"

namespace kestrova {

namespace {

constexpr std::uint64_t kDirEntrySize = 32;
// Where FAT12/16 writes its type label, in its extended parameter block.
constexpr std::size_t kFat16TypeLabel = 54;
constexpr std::size_t kLabelLength = 8;

// FAT12 or FAT16 by the cluster count after the root directory region, or None: a non-zero
// root-entry count and a non-zero 16-bit sectors-per-FAT; fewer than 4085 clusters is FAT12,
// including none at all (regions past the total sectors: the FAT12/16 reader refuses that layout
// in its own words).
FileSystemKind Fat12Or16(ByteView sector) {
    if (!sector.Has(0, fat_bpb::kSharedBlockEnd) || !fat_bpb::HasFatSectorsAndClusters(sector))
        return FileSystemKind::None;
    const std::uint64_t rootEntries = sector.Le16(fat_bpb::kRootEntryCount);
    const std::uint64_t sectorsPerFat = sector.Le16(fat_bpb::kSectorsPerFat16);
    if (rootEntries == 0 || sectorsPerFat == 0) return FileSystemKind::None;
    const std::uint64_t bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    const std::uint64_t totalSectors = fat_bpb::TotalSectors(sector);
    const std::uint64_t rootSectors = (rootEntries * kDirEntrySize + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t firstDataSector =
        sector.Le16(fat_bpb::kReservedSectors) + sector.Le8(fat_bpb::kNumberOfFats) * sectorsPerFat + rootSectors;
    const std::uint64_t clusters =
        totalSectors > firstDataSector ? (totalSectors - firstDataSector) / sector.Le8(fat_bpb::kSectorsPerCluster) : 0;
    return clusters < kFat12ClusterLimit ? FileSystemKind::Fat12 : FileSystemKind::Fat16;
}

bool AcceptsFat16(ByteView sector) { return Fat12Or16(sector) == FileSystemKind::Fat16; }
bool AcceptsFat12(ByteView sector) { return Fat12Or16(sector) == FileSystemKind::Fat12; }
bool ClaimsFat16(ByteView sector) { return sector.Equals(kFat16TypeLabel, "FAT16   ", kLabelLength); }
bool ClaimsFat12(ByteView sector) { return sector.Equals(kFat16TypeLabel, "FAT12   ", kLabelLength); }

}  // namespace

const FileSystemSignature& Fat16Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Fat16,
        .name = "FAT16",
        .accepts = AcceptsFat16,
        .claims = ClaimsFat16,
        .describedSize = fat_bpb::DescribedBytes,
    };
    return signature;
}

const FileSystemSignature& Fat12Signature() {
    static const FileSystemSignature signature{
        .kind = FileSystemKind::Fat12,
        .name = "FAT12",
        .accepts = AcceptsFat12,
        .claims = ClaimsFat12,
        .describedSize = fat_bpb::DescribedBytes,
    };
    return signature;
}

}  // namespace kestrova
