#include "exfat/exfat_boot_sector.h"

#include <string>

namespace kestrova {

namespace {

constexpr std::size_t kVolumeLengthOffset = 72;
constexpr std::size_t kFatOffsetOffset = 80;
constexpr std::size_t kFatLengthOffset = 84;
constexpr std::size_t kClusterHeapOffsetOffset = 88;
constexpr std::size_t kClusterCountOffset = 92;
constexpr std::size_t kRootClusterOffset = 96;
constexpr std::size_t kVolumeFlagsOffset = 106;
constexpr std::size_t kBytesPerSectorShiftOffset = 108;
constexpr std::size_t kSectorsPerClusterShiftOffset = 109;
constexpr std::size_t kNumberOfFatsOffset = 110;
constexpr std::size_t kBootSectorFieldsEnd = 112;

constexpr std::uint8_t kMinBytesPerSectorShift = 9;   // 512 bytes
constexpr std::uint8_t kMaxBytesPerSectorShift = 12;  // 4096 bytes
constexpr std::uint8_t kMaxClusterShift = 25;         // 32 MiB
// The main and the backup boot region (12 sectors each) come before the first FAT.
constexpr std::uint32_t kMinFatOffset = 24;
// Cluster numbers from 0xFFFFFFF7 up are marks in the FAT, so no heap has more clusters.
constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5;
constexpr std::uint64_t kFatEntrySize = 4;
constexpr std::uint16_t kSecondFatActive = 0x0001;

Error Refusal(const std::string& message) { return Error{0, message}; }

}  // namespace

ExfatBootSector DecodeExfatBootSector(ByteView sector) {
    ExfatBootSector bootSector;
    if (!sector.Has(0, kBootSectorFieldsEnd)) return bootSector;
    bootSector.volumeLength = sector.Le64(kVolumeLengthOffset);
    bootSector.fatOffset = sector.Le32(kFatOffsetOffset);
    bootSector.fatLength = sector.Le32(kFatLengthOffset);
    bootSector.clusterHeapOffset = sector.Le32(kClusterHeapOffsetOffset);
    bootSector.clusterCount = sector.Le32(kClusterCountOffset);
    bootSector.rootCluster = sector.Le32(kRootClusterOffset);
    bootSector.volumeFlags = sector.Le16(kVolumeFlagsOffset);
    bootSector.bytesPerSectorShift = sector.Le8(kBytesPerSectorShiftOffset);
    bootSector.sectorsPerClusterShift = sector.Le8(kSectorsPerClusterShiftOffset);
    bootSector.numberOfFats = sector.Le8(kNumberOfFatsOffset);
    return bootSector;
}

Result<ExfatGeometry> MakeExfatGeometry(const ExfatBootSector& bootSector, std::uint64_t volumeSize) {
    const unsigned sectorShift = bootSector.bytesPerSectorShift;
    if (sectorShift < kMinBytesPerSectorShift || sectorShift > kMaxBytesPerSectorShift)
        return Refusal("This exFAT volume gives 2^" + std::to_string(sectorShift) +
                       " bytes per sector; sectors of 512 to 4096 bytes are supported");
    // A directory is read a cluster at a time, so the cluster size bounds a buffer.
    if (bootSector.sectorsPerClusterShift > kMaxClusterShift - sectorShift)
        return Refusal("This exFAT volume gives 2^" + std::to_string(bootSector.sectorsPerClusterShift) +
                       " sectors per cluster; clusters of up to 32 MB are supported");
    if (bootSector.numberOfFats != 1 && bootSector.numberOfFats != 2)
        return Refusal("This exFAT volume gives " + std::to_string(bootSector.numberOfFats) +
                       " allocation tables; it has one, or two when transaction-safe");
    if (bootSector.clusterCount == 0 || bootSector.clusterCount > kMaxClusterCount)
        return Refusal("This exFAT volume gives " + std::to_string(bootSector.clusterCount) + " clusters");

    ExfatGeometry geometry;
    geometry.bytesPerSector = 1u << sectorShift;
    geometry.clusterSize = geometry.bytesPerSector << bootSector.sectorsPerClusterShift;
    geometry.clusterCount = bootSector.clusterCount;
    geometry.fatSize = std::uint64_t{bootSector.fatLength} << sectorShift;
    const std::uint64_t fatsStart = std::uint64_t{bootSector.fatOffset} << sectorShift;
    const std::uint64_t fatsSize = geometry.fatSize * bootSector.numberOfFats;
    geometry.heapStart = std::uint64_t{bootSector.clusterHeapOffset} << sectorShift;

    // Entry n of the FAT describes cluster n, so it needs room for clusterCount + 2 entries;
    // a shorter table would leave the chain of the heap's last clusters undescribed.
    if (bootSector.fatOffset < kMinFatOffset ||
        geometry.fatSize < (std::uint64_t{geometry.clusterCount} + 2) * kFatEntrySize)
        return Refusal("This exFAT volume's allocation table is misplaced or too small for its clusters");
    if (fatsStart > volumeSize || fatsSize > volumeSize - fatsStart)
        return Refusal("This exFAT volume's allocation table lies beyond the end of the volume");
    if (geometry.heapStart < fatsStart + fatsSize || geometry.heapStart > volumeSize)
        return Refusal("This exFAT volume's cluster heap lies outside the volume");
    // Every cluster the heap claims must lie on the volume: the count steers the bitmap's size
    // and the bounds of every chain and contiguous run.
    if (geometry.clusterCount > (volumeSize - geometry.heapStart) / geometry.clusterSize)
        return Refusal("This exFAT volume counts more clusters than the volume holds");
    if (!geometry.IsCluster(bootSector.rootCluster))
        return Refusal("This exFAT volume's root directory lies outside its clusters");

    geometry.rootCluster = bootSector.rootCluster;
    // On a transaction-safe volume with two FATs, bit 0 of the volume flags names the one in use.
    const bool secondActive = bootSector.numberOfFats == 2 && (bootSector.volumeFlags & kSecondFatActive) != 0;
    geometry.fatPosition = fatsStart + (secondActive ? geometry.fatSize : 0);
    return geometry;
}

}  // namespace kestrova
