// Where the bytes of an exFAT file or folder lie: runs of contiguous clusters, from the set's
// first cluster along the FAT or, with NoFatChain, contiguously. Runs keep memory bounded by
// the number of chain steps however large a damaged length claims to be.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "exfat/exfat_boot_sector.h"
#include "fat32/cluster_chain_table.h"
#include "volume/volume.h"

namespace kestrova {

struct ExfatRun {
    std::uint32_t firstCluster = 0;
    std::uint64_t clusterCount = 0;
};

struct ExfatExtent {
    std::vector<ExfatRun> runs;
    std::uint64_t clusterCount = 0;  // of all runs
    // The FAT chain broke (free entry, a mark, a loop) before the length was covered, and the
    // rest was taken as the clusters that follow contiguously.
    bool chainBroken = false;
};

// The clusters holding length bytes from firstCluster on, at most as many as the heap holds
// from there. NoFatChain: contiguous. Otherwise along the FAT while it links to a cluster not
// yet met, then contiguously from the last one (a deleted file's chain is zeroed with it).
ExfatExtent ExfatClustersOf(const ExfatGeometry& geometry, const ClusterChainTable& table, std::uint32_t firstCluster,
                            std::uint64_t length, bool noFatChain);

// The root directory, which has no length of its own: its FAT chain up to maxClusters clusters,
// ending at the end mark, a cluster outside the heap or a loop.
ExfatExtent ExfatRootClusters(const ExfatGeometry& geometry, const ClusterChainTable& table, std::uint32_t maxClusters);

// Reads the first length bytes of the extent, in order, into bytes (resized to what was read).
// A failed read keeps its errno; a short one is EIO.
Status ReadExfatExtent(Volume& volume, const ExfatGeometry& geometry, const ExfatExtent& extent, std::uint64_t length,
                       std::vector<std::uint8_t>& bytes);

// The volume position of byte offset within the extent's concatenated clusters (offset must
// lie inside the extent).
std::uint64_t ExfatExtentPosition(const ExfatGeometry& geometry, const ExfatExtent& extent, std::uint64_t offset);

// The cluster that holds the index-th cluster of the extent's concatenated clusters; nothing
// past its end.
std::optional<std::uint32_t> ExfatExtentCluster(const ExfatExtent& extent, std::uint64_t index);

// The bytes of the first length bytes of the extent that lie in the volume's unreadable ranges,
// as offsets in the file.
std::vector<OffsetRange> ExfatUnreadableBytes(const Volume& volume, const ExfatGeometry& geometry,
                                              const ExfatExtent& extent, std::uint64_t length);

}  // namespace kestrova
