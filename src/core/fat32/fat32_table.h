// The first file allocation table, loaded into memory by the running scan and released with it.
// Entry n describes cluster n: 0 free, 2..0x0FFFFFEF the next cluster of its chain, anything
// above that a bad-cluster or end-of-chain mark.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/huge_pages.h"

#include "base/result.h"
#include "fat32/fat32_boot_sector.h"
#include "rows/file_system_reader.h"
#include "volume/volume.h"

namespace kestrova {

// Whether cluster number c is walked as a cluster of a chain.
constexpr bool IsChainCluster(std::uint32_t cluster) {
    return cluster >= kFirstDataCluster && cluster <= kLastChainCluster;
}

class Fat32Table {
public:
    Fat32Table() = default;
    // A table of the given entries (hand-made volumes).
    explicit Fat32Table(const std::vector<std::uint32_t>& entries);
    Fat32Table(Fat32Table&& other) noexcept
        : entries_(std::move(other.entries_)), count_(std::exchange(other.count_, 0)) {}
    Fat32Table& operator=(Fat32Table&& other) noexcept {
        entries_ = std::move(other.entries_);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }
    // Room for count entries, not yet filled; nullopt when there is no memory for them.
    static std::optional<Fat32Table> WithRoomFor(std::size_t count);

    // Number of entries held: cluster numbers at or above it lie off the volume.
    std::uint32_t entryCount() const { return static_cast<std::uint32_t>(count_); }
    bool Holds(std::uint32_t cluster) const { return cluster < count_; }
    // Entry n as the full 32-bit value (not masked to 28 bits), or 0 (free, so the chain ends)
    // for a cluster that the table does not hold.
    std::uint32_t NextCluster(std::uint32_t cluster) const { return Holds(cluster) ? entries_[cluster] : 0; }

    std::span<std::uint32_t> entries() { return {entries_.get(), count_}; }

private:
    // Huge-page memory: a terabyte volume's table is hundreds of megabytes, read in one go.
    std::unique_ptr<std::uint32_t[], FreeDeleter> entries_;
    std::size_t count_ = 0;
};

// Reads the first FAT's entries for the volume's clusters with one read. A failed move to the
// table is CantSetFilePointer, a failed read (or allocation: ENOMEM) a SystemError.
Result<Fat32Table, ReadProblem> LoadFat32Table(Volume& volume, const Fat32Geometry& geometry);

}  // namespace kestrova
