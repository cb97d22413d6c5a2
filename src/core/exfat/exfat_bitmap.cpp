#include "exfat/exfat_bitmap.h"

#include <algorithm>
#include <utility>

namespace kestrova {

ExfatAllocationBitmap::ExfatAllocationBitmap(std::vector<std::uint8_t> bytes, std::uint32_t clusterCount)
    : bytes_(std::move(bytes)) {
    // A bitmap shorter than the heap describes only the clusters its bits reach.
    const std::uint64_t bitsHeld = std::uint64_t{bytes_.size()} * 8;
    describedClusters_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusterCount, bitsHeld));
}

bool ExfatAllocationBitmap::IsAllocated(std::uint32_t cluster) const {
    if (!Holds(cluster)) return true;
    const std::uint32_t bit = cluster - kExfatFirstCluster;
    return (bytes_[bit / 8] >> (bit % 8) & 1) != 0;
}

}  // namespace kestrova
