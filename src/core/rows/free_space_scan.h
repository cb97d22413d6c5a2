// The read of unclaimed space that every deep scan shares (and a volume no reader reads, read
// whole): the free units read once through the free-extent iterator, Cancel answered before each
// read, an unreadable stretch reported and passed, progress by bytes, and each read handed to the
// sink (ScanSink::FreeSpaceRead), where the carving pass rides on it.
#pragma once

#include <functional>

#include "rows/file_system_reader.h"
#include "rows/free_extents.h"

namespace kestrova {

// What a reader looks for in each read, and whether before or after the sink is handed it.
struct FreeSpaceLook {
    // Before the sink: what the sink must know of this read first (the data starts of the rows
    // a read gave, which the carving pass then skips).
    std::function<void(const FreeExtent&)> beforeSink;
    // After the sink: the reader's own search of the bytes (orphaned folders).
    std::function<void(const FreeExtent&)> afterSink;
};

class FreeSpaceScan {
public:
    // options says which units are claimed (claimed, claimedRanges) and how much one read is;
    // the rest (keepGoing, readFailed, progress) is set here from the sink.
    FreeSpaceScan(Volume& volume, const UnitGeometry& geometry, FreeExtentOptions options, ScanSink& sink);

    // Reads every free unit once; Cancelled when the sink said stop before a read.
    ReadOutcome Run(const FreeSpaceLook& look = {});

    // The iterator, for what it counted (CountedFreeIn) once the reads are done.
    const FreeExtentReader& reader() const { return reader_; }

private:
    ScanSink& sink_;
    FreeExtentReader reader_;
};

}  // namespace kestrova
