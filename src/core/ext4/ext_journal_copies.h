// The journal's logged copies of one opened volume, indexed by the block each is a copy of: swept
// from the log the first time a file needs them (an indirect block or an extent block gone from
// the volume) and kept for every file after it, so that a batch reads the journal once and not
// once a file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ext4/ext4_geometry.h"
#include "ext4/ext4_journal.h"
#include "ext4/ext_block_map.h"
#include "volume/volume.h"

namespace kestrova {

// The logged copies of each block, newest first.
ExtBlockCopies ExtLoggedCopies(const std::vector<Ext4LoggedBlock>& logged);

class ExtJournalCopies {
public:
    ExtJournalCopies(Volume& volume, const Ext4Geometry& geometry) : volume_(volume), geometry_(geometry) {}

    // The copies, newest first for each block; none on a volume without an internal journal.
    const ExtBlockCopies& Copies();
    // Takes copies a scan already swept instead of reading the log again.
    void Keep(ExtBlockCopies copies) { copies_ = std::move(copies); }

private:
    Volume& volume_;
    const Ext4Geometry& geometry_;
    std::optional<ExtBlockCopies> copies_;
};

}  // namespace kestrova
