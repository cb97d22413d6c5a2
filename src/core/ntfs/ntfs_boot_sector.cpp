/*
 * Turns boot-sector bytes into volume geometry, then uses its cluster size to turn cluster numbers
 * into byte offsets, which SeekToCluster hands to the volume.
 */
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_layout.h"

namespace kestrova {

namespace {

constexpr std::uint16_t kMinBytesPerSector = 256;

std::uint32_t DecodeSectorsPerCluster(std::uint8_t stored) {
    if (stored <= 0x80) return stored;
    // A stored 248 gives a shift of 8, so 256 sectors, or 128 KiB with 512-byte sectors. Values
    // from 129 to 224 give shifts of 32 or more, which do not fit the result; they become 0, and
    // ParseNtfsBootSector refuses that.
    unsigned shift = 256u - stored;
    return shift < 32 ? std::uint32_t{1} << shift : 0;
}

}  // namespace

std::optional<NtfsBootSector> ParseNtfsBootSector(ByteView sector) {
    NtfsBootSector boot;
    boot.bytesPerSector = sector.Le16(ntfs_boot::kBytesPerSector);
    boot.sectorsPerCluster = DecodeSectorsPerCluster(sector.Le8(ntfs_boot::kSectorsPerCluster));
    boot.mftStartCluster = sector.Le64(ntfs_boot::kMftStartCluster);
    boot.totalSectors = sector.Le64(ntfs_boot::kTotalSectors);
    if (boot.bytesPerSector < kMinBytesPerSector || boot.sectorsPerCluster == 0) return std::nullopt;
    if (boot.ClusterSize() > kMaxNtfsClusterSize) return std::nullopt;
    return boot;
}

Result<std::int64_t> ClusterByteOffset(const NtfsBootSector& boot, std::int64_t cluster) {
    std::int64_t offset = 0;
    // The builtin reports overflow instead of wrapping, so a huge cluster number cannot turn into
    // a plausible offset.
    if (__builtin_mul_overflow(cluster, static_cast<std::int64_t>(boot.ClusterSize()), &offset))
        return SystemError(EINVAL, "cluster " + std::to_string(cluster) + " lies beyond any volume");
    return offset;
}

Result<std::int64_t> SeekToCluster(Volume& volume, const NtfsBootSector& boot, std::int64_t cluster) {
    auto offset = ClusterByteOffset(boot, cluster);
    if (!offset.ok()) return offset;
    if (auto seek = volume.Seek(offset.value()); !seek.ok()) return seek.error();
    return offset;
}

}  // namespace kestrova
