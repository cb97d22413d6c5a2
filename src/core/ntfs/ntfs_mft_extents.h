// The MFT's own layout as the scan learns it: which clusters hold which part (VCN) of the MFT,
// so that a record named by number can be found, and the reading of a small non-resident
// value such as a long attribute list.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/ntfs_attributes.h"
#include "ntfs/ntfs_boot_sector.h"
#include "ntfs/ntfs_runs.h"
#include "volume/volume.h"

namespace kestrova {

class MftExtentMap {
public:
    // Adds a run that holds the MFT's clusters from firstVcn on.
    void Add(std::uint64_t firstVcn, const DataRun& run);
    // True when some run already holds this VCN.
    bool Holds(std::uint64_t vcn) const;
    // The volume offset of the byte at mftByte within the MFT; nothing when no run holds it.
    std::optional<std::uint64_t> VolumeOffset(std::uint64_t mftByte, const NtfsBootSector& boot) const;

private:
    struct Extent {
        std::uint64_t firstVcn;
        DataRun run;
    };
    std::vector<Extent> extents_;
};

// Reads the whole value of a non-resident attribute of at most maxBytes (holes as zeros).
// EUCLEAN for a value too long or a run list that ends before it, ENODATA where the volume ends.
Result<std::vector<std::uint8_t>> ReadNonResidentValue(Volume& volume, const NtfsBootSector& boot,
                                                       const NtfsAttribute& attribute, std::size_t maxBytes);

}  // namespace kestrova
