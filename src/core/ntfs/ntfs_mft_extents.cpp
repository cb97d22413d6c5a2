/*
 * Translates positions inside the MFT into volume offsets through a list of runs, and reads a
 * small non-resident value whole into memory. A lookup sees just the runs added so far. Both parts
 * get byte positions from ClusterByteOffset and turn down a negative one.
 */
#include "ntfs/ntfs_mft_extents.h"

#include <algorithm>

namespace kestrova {

void MftExtentMap::Add(std::uint64_t firstVcn, const DataRun& run) { extents_.push_back({firstVcn, run}); }

bool MftExtentMap::Holds(std::uint64_t vcn) const {
    return std::any_of(extents_.begin(), extents_.end(), [vcn](const Extent& extent) {
        // Subtracting after the lower bound test keeps the unsigned difference from wrapping. With
        // firstVcn 16 and length 8, VCNs 16 to 23 are held and 24 is not.
        return vcn >= extent.firstVcn && vcn - extent.firstVcn < extent.run.length;
    });
}

std::optional<std::uint64_t> MftExtentMap::VolumeOffset(std::uint64_t mftByte, const NtfsBootSector& boot) const {
    const std::uint64_t clusterSize = boot.ClusterSize();
    const std::uint64_t vcn = mftByte / clusterSize;
    for (const Extent& extent : extents_) {
        // A sparse run has no clusters to point at, so the search goes on past it, though Holds
        // counts it.
        if (extent.run.sparse || vcn < extent.firstVcn || vcn - extent.firstVcn >= extent.run.length) continue;
        std::int64_t cluster = 0;
        if (__builtin_add_overflow(extent.run.firstCluster, static_cast<std::int64_t>(vcn - extent.firstVcn), &cluster))
            return std::nullopt;
        auto offset = ClusterByteOffset(boot, cluster);
        if (!offset.ok() || offset.value() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(offset.value()) + mftByte % clusterSize;
    }
    return std::nullopt;
}

Result<std::vector<std::uint8_t>> ReadNonResidentValue(Volume& volume, const NtfsBootSector& boot,
                                                       const NtfsAttribute& attribute, std::size_t maxBytes) {
    // Checked before the allocation, so a size taken from the record can't claim more than
    // maxBytes of memory.
    if (attribute.RealSize() > maxBytes) return SystemError(EUCLEAN, "a non-resident value too long to read");
    std::vector<std::uint8_t> value(static_cast<std::size_t>(attribute.RealSize()), 0);
    std::size_t filled = 0;
    RunListDecoder runs(attribute.RunList());
    while (filled < value.size()) {
        auto run = runs.Next();
        if (!run) return SystemError(EUCLEAN, "the run list ends before the value");
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::uint64_t{run->length} * boot.ClusterSize(), value.size() - filled));
        // A hole needs no read: the vector started out as zeros, so counting the bytes as filled
        // is enough.
        if (!run->sparse) {
            auto offset = ClusterByteOffset(boot, run->firstCluster);
            if (!offset.ok()) return offset.error();
            if (offset.value() < 0) return SystemError(EINVAL, "a run before the volume's start");
            auto read =
                volume.ReadAt(static_cast<std::uint64_t>(offset.value()), std::span(value.data() + filled, count));
            if (!read.ok()) return read.error();
            if (read.value() < count) return SystemError(ENODATA, "the volume ends inside the value");
        }
        filled += count;
    }
    return value;
}

}  // namespace kestrova
