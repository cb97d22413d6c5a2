// A row's first bytes in memory, for the window's preview: the row restored through the one
// copier (as Restore file writes it) into a buffer that stops at a byte cap. It never speaks to
// the user: a failure comes back as its words, and a preview that was given up as cancelled.
// Runs on any thread: everything it reads is its own (the volume, the head, a copy of the row).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

struct RowPreview {
    std::vector<std::uint8_t> bytes;  // the file's first bytes, at most the cap
    bool cut = false;                 // the file is longer than the bytes
    bool cancelled = false;           // a newer preview took its place
    // What went wrong, in the words a restore's box would show; empty when the bytes are whole.
    // A file whose bytes could be read only in part has both bytes and words.
    std::u16string problem;
};

// Reads file's first cap bytes from volume, whose boot sector copy lies at headOffset (0 for
// the primary; the copy the rows' scan read). cancel, set from another thread, ends the read
// at the copier's next block.
RowPreview ReadRowPreview(Volume& volume, std::uint64_t headOffset, const FoundFile& file, std::size_t cap,
                          const std::atomic<bool>& cancel);

}  // namespace kestrova
