// The fields of an NTFS boot sector that recovery uses, and the byte offsets they give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

struct NtfsBootSector {
    std::uint16_t bytesPerSector = 0;     // offset 11
    std::uint32_t sectorsPerCluster = 0;  // offset 13, decoded (see ParseNtfsBootSector)
    std::uint64_t mftStartCluster = 0;    // offset 48
    std::uint64_t totalSectors = 0;       // offset 40: the volume's sectors but its last (the backup)

    std::uint64_t ClusterSize() const { return std::uint64_t{bytesPerSector} * sectorsPerCluster; }
    // True when the volume ends before the sectors the boot sector gives (a truncated image).
    bool LongerThan(std::uint64_t volumeSize) const {
        return bytesPerSector != 0 && volumeSize / bytesPerSector < totalSectors;
    }
    // The clusters a file's runs may name: those the boot sector gives (every one the image
    // holds when it gives none), and no more than the image holds.
    std::uint64_t ClustersOn(std::uint64_t volumeSize) const {
        if (ClusterSize() == 0) return 0;
        const std::uint64_t onImage = volumeSize / ClusterSize();
        return totalSectors == 0 ? onImage : std::min(onImage, totalSectors / sectorsPerCluster);
    }
};

// The largest cluster accepted: far above the 2 MiB that NTFS allows, and small enough that a
// run of 2^32 clusters still has a byte length that fits 64 bits.
constexpr std::uint64_t kMaxNtfsClusterSize = std::uint64_t{1} << 26;

// Reads the fields from a boot sector that the classifier reads as NTFS. The sectors-per-cluster
// byte holds the count itself up to 128; above that NTFS stores 256 - log2(count), which is
// how clusters above 64 KiB on 512-byte sectors are written. Nothing when the geometry cannot
// be used: fewer than 256 bytes per sector, no sectors per cluster, or a giant cluster.
std::optional<NtfsBootSector> ParseNtfsBootSector(ByteView sector);

// The byte offset of a cluster (cluster x cluster size), or EINVAL when it does not fit a
// signed 64-bit offset. A negative cluster gives a negative offset, which every seek refuses.
Result<std::int64_t> ClusterByteOffset(const NtfsBootSector& boot, std::int64_t cluster);

// Moves the volume to a cluster; the error is that of the failed seek.
Result<std::int64_t> SeekToCluster(Volume& volume, const NtfsBootSector& boot, std::int64_t cluster);

}  // namespace kestrova
