// What the FAT family's walks, orphan search and chain following ask of an allocation table,
// whatever the width of its entries: FAT12's packed 12-bit entries, FAT16's 16-bit ones, and the
// 32-bit entries of FAT32 and exFAT. Each table keeps its entries as the bytes read from disk
// and decodes one when asked, so no table is widened into a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fat32/fat_family_geometry.h"

namespace kestrova {

class ClusterChainTable {
public:
    virtual ~ClusterChainTable() = default;

    // Number of entries held, entry n describing cluster n; a cluster number at or above it lies
    // off the volume (or past what the table holds).
    std::uint32_t entryCount() const { return entryCount_; }
    // Whether the table holds entry n (0 and 1 included, which describe no cluster).
    bool Holds(std::uint32_t cluster) const { return cluster < entryCount_; }
    // Whether n names a cluster a chain may go on to: 2 .. entryCount - 1. The tables hold no
    // entry for the bad-cluster and end-of-chain marks, so every mark ends a chain here.
    bool IsCluster(std::uint32_t cluster) const { return cluster >= kFirstDataCluster && cluster < entryCount_; }
    // Entry n as stored (not masked), or 0 (free, so a chain ends) for n at or above entryCount.
    virtual std::uint32_t NextCluster(std::uint32_t cluster) const = 0;
    // Whether the table marks cluster n free.
    bool IsFree(std::uint32_t cluster) const { return IsCluster(cluster) && NextCluster(cluster) == 0; }
    // The bytes of memory the entries are kept in.
    virtual std::size_t StorageBytes() const = 0;

protected:
    ClusterChainTable() = default;
    explicit ClusterChainTable(std::uint32_t entryCount) : entryCount_(entryCount) {}
    ClusterChainTable(const ClusterChainTable&) = default;
    ClusterChainTable& operator=(const ClusterChainTable&) = default;

    std::uint32_t entryCount_ = 0;
};

}  // namespace kestrova
