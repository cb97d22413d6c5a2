// How much of a deleted NTFS file's data is still free on the volume. The volume's $Bitmap
// (MFT record 6, its unnamed data stream) holds one bit per cluster, 1 for a cluster in use;
// it is read once per scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_file_data.h"
#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

constexpr std::uint64_t kNtfsBitmapRecord = 6;

// Which clusters a condition counts as still holding a deleted file's bytes: the volume's
// $Bitmap for the MFT's records, the deep scan's count of the free space it read for the records
// of a previous file system found there.
class NtfsFreeClusters {
public:
    // Clusters of [first, first + count) that are free; clusters beyond the volume count as taken.
    virtual std::uint64_t CountFree(std::uint64_t first, std::uint64_t count) const = 0;

protected:
    ~NtfsFreeClusters() = default;
};

class NtfsClusterBitmap final : public NtfsFreeClusters {
public:
    NtfsClusterBitmap() = default;
    explicit NtfsClusterBitmap(std::vector<std::uint8_t> bits) : bits_(std::move(bits)) {}

    std::uint64_t clusterCount() const { return std::uint64_t{bits_.size()} * 8; }
    // Clusters of [first, first + count) that the bitmap marks free; clusters beyond it count
    // as taken.
    std::uint64_t CountFree(std::uint64_t first, std::uint64_t count) const override;
    // Whether the bitmap marks the cluster in use; a cluster beyond it counts as taken.
    bool InUse(std::uint64_t cluster) const {
        return cluster >= clusterCount() || (bits_[cluster / 8] >> (cluster % 8) & 1) != 0;
    }

private:
    std::vector<std::uint8_t> bits_;
};

// Reads $Bitmap along the unnamed data attribute of its record (MFT record 6, which the scan
// meets before any user file's record); nothing when it cannot be read (the condition is then
// unknown, and the scan goes on).
std::optional<NtfsClusterBitmap> LoadNtfsClusterBitmap(Volume& volume, const NtfsBootSector& boot, ByteView record,
                                                       std::size_t firstAttributeOffset);

// A row's condition: the share (0..100, rounded down) of the file's bytes a restore can
// produce, and why not all where the record already shows it.
struct NtfsCondition {
    std::int8_t percent = -1;  // -1: not known
    RestoreShortfall shortfall = RestoreShortfall::None;
};

// The volume a condition is counted on: its cluster size, its clusters (the runs are bounded
// by them, see VolumeRunBounds) and its free clusters, where they are known.
struct NtfsConditionVolume {
    std::uint64_t clusterSize = 0;
    std::uint64_t clusters = 0;
    const NtfsFreeClusters* freeClusters = nullptr;
};

// The condition of the record's unnamed data stream: the share of its clusters that the bitmap
// marks free (100 for resident data and for data that is all holes), times the share its run
// list covers within the volume; 0 for encrypted data. -1 when the record holds no unnamed data
// attribute (its data lies in another record) or, without a bitmap, when nothing is amiss.
NtfsCondition NtfsConditionOf(ByteView record, std::size_t firstAttributeOffset, const NtfsConditionVolume& volume);
// The same for a file whose data was gathered from several records. Bytes of free clusters
// among unreadable (offsets in the file, where a rescued image holds zeros) count as lost.
NtfsCondition NtfsConditionOf(const NtfsFileData& data, const NtfsConditionVolume& volume,
                              std::span<const OffsetRange> unreadable = {});

}  // namespace kestrova
