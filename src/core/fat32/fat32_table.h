// A table of 32-bit entries, FAT32's first file allocation table or exFAT's active one, loaded
// into memory by the running scan and released with it. Entry n describes cluster n: 0 free,
// 2..0x0FFFFFEF the next cluster of its chain, anything above that a bad-cluster or
// end-of-chain mark (exFAT's marks lie above its clusters too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/huge_pages.h"

#include "base/result.h"
#include "fat32/cluster_chain_table.h"
#include "fat32/fat_family_geometry.h"
#include "rows/file_system_reader.h"
#include "volume/volume.h"

namespace kestrova {

// Whether cluster number c is walked as a cluster of a chain.
constexpr bool IsChainCluster(std::uint32_t cluster) {
    return cluster >= kFirstDataCluster && cluster <= kLastChainCluster;
}

class Fat32Table final : public ClusterChainTable {
public:
    Fat32Table() = default;
    // A table of the given entries (hand-made volumes).
    explicit Fat32Table(const std::vector<std::uint32_t>& entries);
    Fat32Table(Fat32Table&& other) noexcept
        : ClusterChainTable(std::exchange(other.entryCount_, 0)), entries_(std::move(other.entries_)) {}
    Fat32Table& operator=(Fat32Table&& other) noexcept {
        entries_ = std::move(other.entries_);
        entryCount_ = std::exchange(other.entryCount_, 0);
        return *this;
    }
    // Room for count entries, not yet filled; nullopt when there is no memory for them.
    static std::optional<Fat32Table> WithRoomFor(std::uint32_t count);

    // Entry n as the full 32-bit value (not masked to 28 bits), or 0 (free, so the chain ends)
    // for a cluster that the table does not hold.
    std::uint32_t NextCluster(std::uint32_t cluster) const override { return Holds(cluster) ? entries_[cluster] : 0; }
    // Four bytes an entry, as on disk.
    std::size_t StorageBytes() const override { return std::size_t{entryCount_} * sizeof(std::uint32_t); }

    std::span<std::uint32_t> entries() { return {entries_.get(), entryCount_}; }

private:
    // Huge-page memory: a terabyte volume's table is hundreds of megabytes, read in one go. On a
    // little-endian host these are the bytes as read.
    std::unique_ptr<std::uint32_t[], FreeDeleter> entries_;
};

// Reads entryCount 32-bit entries from position with one read. A failed move to the table is
// CantSetFilePointer, a failed read (or allocation: ENOMEM) a SystemError.
Result<Fat32Table, ReadProblem> LoadTableOf32BitEntries(Volume& volume, std::uint64_t position,
                                                        std::uint32_t entryCount);

// Reads the first FAT's entries for the volume's clusters with one read.
Result<Fat32Table, ReadProblem> LoadFat32Table(Volume& volume, const FatGeometry& geometry);

}  // namespace kestrova
