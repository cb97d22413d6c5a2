#include "fat32/fat32_boot_sector.h"

#include <algorithm>
#include <string>

#include "volume/fat_parameter_block.h"

namespace kestrova {

namespace {

constexpr std::uint32_t kFatEntrySize = 4;

bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

ReadProblem Refusal(ProblemSubject field, std::uint32_t value = 0) {
    return LayoutRefusedProblem(FileSystemKind::Fat32, field, value);
}

}  // namespace

Fat32BootSector DecodeFat32BootSector(ByteView sector) {
    Fat32BootSector bootSector;
    bootSector.bytesPerSector = sector.Le16(fat_bpb::kBytesPerSector);
    bootSector.sectorsPerCluster = sector.Le8(fat_bpb::kSectorsPerCluster);
    bootSector.reservedSectors = sector.Le16(fat_bpb::kReservedSectors);
    bootSector.numberOfFats = sector.Le8(fat_bpb::kNumberOfFats);
    bootSector.sectorsPerFat = sector.Le32(fat_bpb::kSectorsPerFat32);
    bootSector.rootCluster = sector.Le32(fat_bpb::kRootCluster32);
    return bootSector;
}

Result<FatGeometry, ReadProblem> MakeFat32Geometry(const Fat32BootSector& bootSector, std::uint64_t volumeSize) {
    const std::uint32_t bytesPerSector = bootSector.bytesPerSector;
    const std::uint32_t sectorsPerCluster = bootSector.sectorsPerCluster;
    // Every position below is a multiple of the sector size: zero would divide by zero in the
    // entry counts, and sizes outside 512..4096 are not made by any FAT32 formatter.
    if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096)
        return Refusal(ProblemSubject::SectorSize, bytesPerSector);
    // A directory cluster is read whole into a buffer of the cluster's size: the field's powers of
    // two bound it at 128 sectors of 4096 bytes.
    if (!IsPowerOfTwo(sectorsPerCluster) || bytesPerSector * sectorsPerCluster > kMaxClusterSize)
        return Refusal(ProblemSubject::ClusterSize, sectorsPerCluster);
    if (bootSector.reservedSectors == 0 || bootSector.numberOfFats == 0 || bootSector.sectorsPerFat == 0)
        return Refusal(ProblemSubject::AllocationTable);

    FatGeometry geometry;
    geometry.kind = FatKind::Fat32;
    geometry.bytesPerSector = bytesPerSector;
    geometry.sectorsPerCluster = sectorsPerCluster;
    geometry.clusterSize = bytesPerSector * sectorsPerCluster;
    geometry.entriesPerCluster = geometry.clusterSize / 32;
    geometry.fatPosition = std::uint64_t{bootSector.reservedSectors} * bytesPerSector;
    geometry.fatSize = std::uint64_t{bootSector.sectorsPerFat} * bytesPerSector;
    const std::uint64_t firstDataSector =
        bootSector.reservedSectors + std::uint64_t{bootSector.numberOfFats} * bootSector.sectorsPerFat;
    geometry.dataRegionStart = firstDataSector * bytesPerSector;
    // The table is loaded whole into memory: a FAT, or FAT copies, reaching past the volume's
    // end (leaving no room for a single cluster) come from a damaged boot sector and would only
    // make that allocation huge.
    if (geometry.fatPosition > volumeSize || geometry.fatSize > volumeSize - geometry.fatPosition ||
        geometry.dataRegionStart > volumeSize || volumeSize - geometry.dataRegionStart < geometry.clusterSize)
        return Refusal(ProblemSubject::TableSize);

    const std::uint64_t clustersOnVolume = (volumeSize - geometry.dataRegionStart) / geometry.clusterSize;
    const std::uint64_t fatEntryCount = geometry.fatSize / kFatEntrySize;
    geometry.tableEntryCount = static_cast<std::uint32_t>(
        std::min({fatEntryCount, clustersOnVolume + kFirstDataCluster, std::uint64_t{kLastChainCluster} + 1}));
    const bool rootIsCluster =
        bootSector.rootCluster >= kFirstDataCluster && bootSector.rootCluster < geometry.tableEntryCount;
    geometry.rootCluster = rootIsCluster ? bootSector.rootCluster : kFirstDataCluster;
    return geometry;
}

}  // namespace kestrova
