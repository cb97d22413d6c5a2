// The one restore engine: copies a file's layout out of a volume, for every file system and
// every kind of row. It checks the room first, reads in large sequential blocks, narrows a
// failed block down to the blocks that really fail (keeping every readable one and writing zeros
// for the others, so later bytes keep their offsets), leaves holes as holes, counts the zeros a
// rescued image holds for its disk, and says in one report how much of the file it could give.
#pragma once

#include <cstdint>

#include "rows/block_retry.h"
#include "rows/file_layout.h"
#include "rows/file_system_reader.h"
#include "volume/volume.h"

namespace kestrova {

// Read this much at a time: large enough for a disk's sequential speed, small enough that
// Cancel and the progress bar answer often.
inline constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

// Writes the layout's file to output. Problems go to the observer: the first read that fails
// (with the system's text), a write that fails, and at the end one Incomplete problem when
// not every byte of the file could be given. Done only when the whole file is out, read.
ReadOutcome CopyLayout(Volume& volume, const FileLayout& layout, OutputSink& output, RestoreObserver& observer);

// The bytes of the layout that need room in the output: holes and zeros take none where the
// output can seek.
std::uint64_t BytesNeedingRoom(const FileLayout& layout);

}  // namespace kestrova
