// The exFAT boot sector and the geometry derived from it: where the allocation table and the
// cluster heap lie, how large a cluster is and where the root directory starts.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace kestrova {

// The fields of the main boot sector that listing and restoring read; all little-endian.
// Sizes and positions count sectors, except the shifts, which are powers of two.
struct ExfatBootSector {
    std::uint64_t volumeLength = 0;           // offset 72: sectors of the volume
    std::uint32_t fatOffset = 0;              // offset 80: sector of the first FAT
    std::uint32_t fatLength = 0;              // offset 84: sectors of one FAT
    std::uint32_t clusterHeapOffset = 0;      // offset 88: sector of cluster 2
    std::uint32_t clusterCount = 0;           // offset 92: clusters in the heap
    std::uint32_t rootCluster = 0;            // offset 96: the root directory's first cluster
    std::uint16_t volumeFlags = 0;            // offset 106: bit 0 says which FAT is active
    std::uint8_t bytesPerSectorShift = 0;     // offset 108: 9..12 (512..4096 bytes)
    std::uint8_t sectorsPerClusterShift = 0;  // offset 109
    std::uint8_t numberOfFats = 0;            // offset 110: 1, or 2 on a transaction-safe volume
};

ExfatBootSector DecodeExfatBootSector(ByteView sector);

// Clusters of up to 32 MiB, the largest the format allows; cards of 32 GB and more are
// formatted with 128 KiB clusters.
constexpr std::uint32_t kExfatMaxClusterSize = 32u << 20;
constexpr std::uint32_t kExfatFirstCluster = 2;

struct ExfatGeometry {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterSize = 0;
    std::uint64_t fatPosition = 0;  // byte offset of the active FAT
    std::uint64_t fatSize = 0;      // bytes of one FAT
    std::uint64_t heapStart = 0;    // byte offset of cluster 2
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;

    // Whether n numbers a cluster of the heap: 2 .. clusterCount + 1.
    bool IsCluster(std::uint32_t cluster) const {
        return cluster >= kExfatFirstCluster && cluster - kExfatFirstCluster < clusterCount;
    }
    // Byte offset of cluster n (a cluster of the heap); computed in 64 bits.
    std::uint64_t ClusterPosition(std::uint32_t cluster) const {
        return heapStart + (std::uint64_t{cluster} - kExfatFirstCluster) * clusterSize;
    }
    // The bytes of the heap from cluster n (a cluster of the heap) to its end: the most a file
    // that starts there can hold.
    std::uint64_t BytesFrom(std::uint32_t cluster) const {
        return (std::uint64_t{clusterCount} - (cluster - kExfatFirstCluster)) * clusterSize;
    }
    // How many clusters hold length bytes.
    std::uint64_t ClustersFor(std::uint64_t length) const {
        return length / clusterSize + (length % clusterSize != 0 ? 1 : 0);
    }
    // Whether length bytes from firstCluster onward, cluster after cluster, stay in the heap:
    // the test a NoFatChain file or folder must pass before it is read.
    bool RunFits(std::uint32_t firstCluster, std::uint64_t length) const {
        return IsCluster(firstCluster) &&
               ClustersFor(length) <= std::uint64_t{clusterCount} - (firstCluster - kExfatFirstCluster);
    }
};

// The geometry of a volume of volumeSize bytes, or an Error whose context tells the user why the
// volume cannot be read: a sector or cluster size the format does not allow, a FAT or cluster
// heap outside the volume or overlapping, more clusters than the volume holds, or a root
// directory outside the heap. Nothing is read or allocated here, so a damaged boot sector is
// refused before any buffer is sized from it.
Result<ExfatGeometry> MakeExfatGeometry(const ExfatBootSector& bootSector, std::uint64_t volumeSize);

}  // namespace kestrova
