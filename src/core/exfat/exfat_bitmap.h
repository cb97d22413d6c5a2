// The exFAT allocation bitmap: one bit per cluster of the heap, bit 0 of byte 0 for cluster 2.
// It, not the FAT, says which clusters are in use: a contiguous (NoFatChain) file leaves its
// FAT entries unused.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "exfat/exfat_boot_sector.h"

namespace kestrova {

class ExfatAllocationBitmap {
public:
    ExfatAllocationBitmap() = default;
    // The bitmap's bytes as read from its clusters, for a heap of clusterCount clusters.
    ExfatAllocationBitmap(std::vector<std::uint8_t> bytes, std::uint32_t clusterCount);

    // Whether the bitmap describes cluster n: 2 .. clusterCount + 1, within the bytes held.
    bool Holds(std::uint32_t cluster) const {
        return cluster >= kExfatFirstCluster && cluster - kExfatFirstCluster < describedClusters_;
    }
    // Whether cluster n is in use. A cluster the bitmap does not describe reads as in use, so
    // nothing outside the heap (or past a short bitmap) is ever taken for free space.
    bool IsAllocated(std::uint32_t cluster) const;

    std::uint32_t describedClusters() const { return describedClusters_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t describedClusters_ = 0;
};

// The bytes a bitmap for clusterCount clusters takes: one bit each, rounded up to a byte.
constexpr std::uint64_t ExfatBitmapBytesFor(std::uint32_t clusterCount) {
    return (std::uint64_t{clusterCount} + 7) / 8;
}

}  // namespace kestrova
