// How a row's bytes are found again. Nearly every row is a directory entry or an MFT record that
// the reader reads again at the row's entryPosition; that locator costs nothing. The other kinds
// (a named stream, clusters assigned after a walk, a record of a previous file system, a carved
// extent) are rare and live behind the row's one pointer (RowExtras), so a million rows stay small.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "rows/file_layout.h"

namespace kestrova {

// A named $DATA stream of the MFT record at the row's entryPosition ("file.ext:stream").
struct NamedStreamLocator {
    std::u16string stream;
};

// The clusters given to a deleted FAT or exFAT file after the walk, as volume byte extents in
// file order; the row's entry at entryPosition is still checked before they are read.
struct AssignedClustersLocator {
    std::vector<VolumeSpan> extents;
    bool orderGuessed = false;  // another deleted file could have taken some of its clusters
    // The file's bytes that lie in clusters another file uses now or whose order is a guess:
    // they may not be this file's.
    std::uint64_t uncertainBytes = 0;
};

// A file record of a file system that a reformat replaced, at the row's entryPosition, read with
// that file system's own geometry, and the extension records that hold the rest of its runs.
struct PreviousRecordLocator {
    std::uint64_t clusterSize = 0;
    std::uint64_t recordSize = 0;
    std::uint64_t clusterZero = 0;                // the volume byte offset of that file system's cluster 0
    std::vector<std::uint64_t> extensionRecords;  // volume byte offsets, in volume order
    std::u16string stream;                        // a named data stream's name; empty: the file's data
};

// Bytes recognised by their contents alone: length bytes from start on the volume.
struct CarvedExtentLocator {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool verified = false;  // checksums in the file (PNG chunk CRCs, ZIP entry CRC-32s) cover it all
    // Bytes at the end that the file's structure claims (a database's page count) but that did
    // not check: they may not be the file's.
    std::uint64_t unchecked = 0;
    // Read back from a scan file: the volume may have been written since, so the head is read
    // again before a restore. A fresh carve's bytes are those it just recognised.
    bool headToCheck = false;
};

using LocatorDetail =
    std::variant<NamedStreamLocator, AssignedClustersLocator, PreviousRecordLocator, CarvedExtentLocator>;

// A row's locator, as a view of its row: the row's own entry or record (no detail), or one of
// the rarer kinds. Valid while the row is.
class RowLocator {
public:
    RowLocator() = default;
    explicit RowLocator(const LocatorDetail* detail) : detail_(detail) {}

    bool IsEntry() const { return detail_ == nullptr; }
    // The locator as one kind, or nullptr when it is another.
    template <class Kind>
    const Kind* As() const {
        return detail_ ? std::get_if<Kind>(detail_) : nullptr;
    }

private:
    const LocatorDetail* detail_ = nullptr;
};

// A carved extent's layout: its bytes as they lie. No file system says more about them.
inline FileLayout CarvedLayout(const CarvedExtentLocator& carved, std::uint64_t where) {
    FileLayout layout;
    layout.realSize = carved.length;
    layout.where = where;
    layout.AddData(carved.start, carved.length);
    return layout;
}

// The layout of clusters assigned after a walk, up to the file's valid size and zeros after it
// (layout's realSize, validSize and where already set); a list that ends early is said.
inline FileLayout AssignedLayout(const AssignedClustersLocator& assigned, FileLayout layout) {
    const std::uint64_t limit = std::min(layout.validSize, layout.realSize);
    std::uint64_t placed = 0;
    for (const VolumeSpan& extent : assigned.extents) {
        if (placed >= limit) break;
        const std::uint64_t bytes = std::min(extent.length, limit - placed);
        layout.AddData(extent.offset, bytes);
        placed += bytes;
    }
    if (placed < limit)
        layout.shortfall = RestoreShortfall::RunsEndEarly;
    else
        layout.AddZeros(layout.realSize - placed);
    return layout;
}

}  // namespace kestrova
