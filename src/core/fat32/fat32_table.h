// The first file allocation table, loaded into memory by the running scan and released with it.
// Entry n describes cluster n: 0 free, 2..0x0FFFFFEF the next cluster of its chain, anything
// above that a bad-cluster or end-of-chain mark.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "fat32/fat32_boot_sector.h"
#include "volume/volume.h"

namespace kestrova {

// Whether cluster number c is walked as a cluster of a chain.
constexpr bool IsChainCluster(std::uint32_t cluster) {
    return cluster >= kFirstDataCluster && cluster <= kLastChainCluster;
}

class Fat32Table {
public:
    Fat32Table() = default;
    explicit Fat32Table(std::vector<std::uint32_t> entries) : entries_(std::move(entries)) {}

    // Number of entries held: cluster numbers at or above it lie off the volume.
    std::uint32_t entryCount() const { return static_cast<std::uint32_t>(entries_.size()); }
    bool Holds(std::uint32_t cluster) const { return cluster < entries_.size(); }
    // Entry n as the full 32-bit value (not masked to 28 bits), or 0 (free, so the chain ends)
    // for a cluster that the table does not hold.
    std::uint32_t NextCluster(std::uint32_t cluster) const { return Holds(cluster) ? entries_[cluster] : 0; }

private:
    std::vector<std::uint32_t> entries_;
};

// Reads the first FAT's entries for the volume's clusters with one read. The error keeps the
// errno of the failed call; its context says whether the move ("seek") or the read failed.
// A failed allocation is ENOMEM.
Result<Fat32Table> LoadFat32Table(Volume& volume, const Fat32Geometry& geometry);

// True when the failure came from the move to the table, not from its read.
bool IsSeekFailure(const Error& error);

}  // namespace kestrova
