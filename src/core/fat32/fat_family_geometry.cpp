#include "fat32/fat_family_geometry.h"

#include <algorithm>
#include <string>

#include "volume/boot_sector.h"
#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kDirEntrySize = 32;
// The highest cluster number a 12-bit or 16-bit entry can name; 0xFF7 / 0xFFF7 mark a bad
// cluster and the values above them a chain's end.
constexpr std::uint32_t kFat12LastCluster = 0xFF6;
constexpr std::uint32_t kFat16LastCluster = 0xFFF6;

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool IsPlausibleSectorSize(std::uint32_t bytesPerSector) {
    return IsPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && bytesPerSector <= 4096;
}

std::uint64_t RootDirectorySectors(const Fat12Or16BootSector& bootSector) {
    return (std::uint64_t{bootSector.rootEntryCount} * kDirEntrySize + bootSector.bytesPerSector - 1) /
           bootSector.bytesPerSector;
}

// The sector of cluster 2: after the reserved sectors, the FAT copies and the root region.
std::uint64_t FirstDataSector(const Fat12Or16BootSector& bootSector) {
    return bootSector.reservedSectors + std::uint64_t{bootSector.numberOfFats} * bootSector.sectorsPerFat +
           RootDirectorySectors(bootSector);
}

FatKind KindFor(std::uint32_t clusterCount) {
    return clusterCount < kFat12ClusterLimit ? FatKind::Fat12 : FatKind::Fat16;
}

ReadProblem Refusal(FatKind kind, ProblemSubject field, std::uint32_t value = 0) {
    return LayoutRefusedProblem(kind, field, value);
}

}  // namespace

Fat12Or16BootSector DecodeFat12Or16BootSector(ByteView sector) {
    Fat12Or16BootSector bootSector;
    if (!sector.Has(0, fat_bpb::kSharedBlockEnd)) return bootSector;
    bootSector.bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    bootSector.sectorsPerCluster = sector.Le8(fat_bpb::kSectorsPerCluster);
    bootSector.reservedSectors = sector.Le16(fat_bpb::kReservedSectors);
    bootSector.numberOfFats = sector.Le8(fat_bpb::kNumberOfFats);
    bootSector.rootEntryCount = sector.Le16(fat_bpb::kRootEntryCount);
    bootSector.totalSectors16 = sector.Le16(fat_bpb::kTotalSectors16);
    bootSector.sectorsPerFat = sector.Le16(fat_bpb::kSectorsPerFat16);
    bootSector.totalSectors32 = sector.Le32(fat_bpb::kTotalSectors32);
    return bootSector;
}

std::uint32_t Fat12Or16ClusterCount(const Fat12Or16BootSector& bootSector) {
    if (bootSector.bytesPerSector == 0 || bootSector.sectorsPerCluster == 0) return 0;
    const std::uint64_t firstDataSector = FirstDataSector(bootSector);
    const std::uint64_t totalSectors = bootSector.TotalSectors();
    if (firstDataSector >= totalSectors) return 0;
    return static_cast<std::uint32_t>((totalSectors - firstDataSector) / bootSector.sectorsPerCluster);
}

std::optional<FatKind> ClassifyFatBootSector(ByteView sector) {
    const FileSystemKind kind = ClassifyBootSector(sector).kind;
    if (kind == FileSystemKind::Fat32 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat12) return kind;
    return std::nullopt;
}

Result<FatGeometry, ReadProblem> MakeFat12Or16Geometry(const Fat12Or16BootSector& bootSector,
                                                       std::uint64_t volumeSize) {
    const std::uint32_t clusterCount = Fat12Or16ClusterCount(bootSector);
    const FatKind kind = KindFor(clusterCount);
    const std::uint32_t bytesPerSector = bootSector.bytesPerSector;
    const std::uint32_t sectorsPerCluster = bootSector.sectorsPerCluster;
    if (!IsPlausibleSectorSize(bytesPerSector)) return Refusal(kind, ProblemSubject::SectorSize, bytesPerSector);
    // Every power of two the field can hold, up to 128 sectors of 4096 bytes: buffers are sized
    // by the cluster, one per folder level.
    if (!IsPowerOfTwo(sectorsPerCluster)) return Refusal(kind, ProblemSubject::ClusterSize, sectorsPerCluster);
    if (bootSector.reservedSectors == 0 || bootSector.numberOfFats == 0 || bootSector.sectorsPerFat == 0)
        return Refusal(kind, ProblemSubject::AllocationTable);
    if (bootSector.rootEntryCount == 0) return Refusal(kind, ProblemSubject::RootDirectory);

    FatGeometry geometry;
    geometry.kind = kind;
    geometry.bytesPerSector = bytesPerSector;
    geometry.sectorsPerCluster = sectorsPerCluster;
    geometry.clusterSize = bytesPerSector * sectorsPerCluster;
    geometry.entriesPerCluster = geometry.clusterSize / kDirEntrySize;
    geometry.fatPosition = std::uint64_t{bootSector.reservedSectors} * bytesPerSector;
    geometry.fatSize = std::uint64_t{bootSector.sectorsPerFat} * bytesPerSector;
    FixedRootRegion root;
    root.position = (bootSector.reservedSectors + std::uint64_t{bootSector.numberOfFats} * bootSector.sectorsPerFat) *
                    bytesPerSector;
    root.entryCount = bootSector.rootEntryCount;
    root.size = RootDirectorySectors(bootSector) * bytesPerSector;
    geometry.fixedRoot = root;
    geometry.dataRegionStart = FirstDataSector(bootSector) * bytesPerSector;
    geometry.clusterCount = clusterCount;
    // The table and the root directory are read whole: regions past the volume's end come from
    // a damaged boot sector. Cluster 2 may lie at the very end (a volume with no clusters).
    if (geometry.fatPosition > volumeSize || geometry.fatSize > volumeSize - geometry.fatPosition ||
        geometry.dataRegionStart > volumeSize)
        return Refusal(kind, ProblemSubject::RegionsPastEnd);
    if (clusterCount == 0) return Refusal(kind, ProblemSubject::NoClusters);

    // A cluster number is one to follow only when the FAT holds its entry, the entry's width
    // can name it, and the cluster lies on the volume (an image may be cut short).
    const std::uint64_t entriesHeld = kind == FatKind::Fat12 ? geometry.fatSize * 2 / 3 : geometry.fatSize / 2;
    const std::uint64_t lastCluster = kind == FatKind::Fat12 ? kFat12LastCluster : kFat16LastCluster;
    const std::uint64_t clustersOnVolume = (volumeSize - geometry.dataRegionStart) / geometry.clusterSize;
    geometry.tableEntryCount = static_cast<std::uint32_t>(
        std::min({std::uint64_t{clusterCount} + 2, entriesHeld, clustersOnVolume + 2, lastCluster + 1}));
    return geometry;
}

}  // namespace kestrova
