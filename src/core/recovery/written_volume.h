// A batch restore writes each byte of its volume at most once. Live files never share clusters,
// so rows whose data meet are stale or planted claims (thousands of records pointing at one
// cluster run, entries whose size runs to the volume's end); writing each of them would write
// the same volume bytes again and again until the output disk is full. Before the batch writes,
// each row's layout is made once and its volume bytes are checked against those of the rows
// before it: a row that meets none is restored; a row whose file would be the same bytes as an
// earlier row's becomes a hard link to that file where the output can link; any other row that
// meets written bytes is not written. Both are counted against the earlier row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/progress.h"
#include "rows/file_layout.h"
#include "rows/file_system_reader.h"
#include "rows/found_file.h"
#include "volume/volume.h"

namespace kestrova {

// Volume bytes [start, end).
struct VolumeRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const VolumeRange&) const = default;
};

// The volume bytes a layout's file is copied from, sorted and joined: its data as far as the
// file gives them before it reads as zeros, and the stored pieces of its units. Holes, zeros and
// the bytes a record holds itself are no volume bytes; nothing past the volume's end is.
struct LayoutVolumeBytes {
    std::vector<VolumeRange> ranges;
    // Some volume bytes are the file's more than once: no file system gives a file the same
    // cluster twice, but a planted run list can name one cluster thousands of times.
    bool repeated = false;
};
LayoutVolumeBytes VolumeBytesOf(const FileLayout& layout, std::uint64_t volumeSize);

// Whether two layouts give the same file, byte for byte (where they were made from aside).
bool SameFileBytes(const FileLayout& a, const FileLayout& b);

// The volume bytes written so far and the row that wrote each, as disjoint ranges in a sorted
// map: a look-up or an insertion costs O(log n) per range, so a batch of a million rows stays fast.
class WrittenVolumeBytes {
public:
    // The row that wrote the lowest-lying held bytes that the first of ranges (sorted) to meet
    // any meets; nothing when none does.
    std::optional<std::size_t> FirstWriterOf(const std::vector<VolumeRange>& ranges) const;
    // ranges (sorted, joined, meeting none held) are now written by row.
    void Add(const std::vector<VolumeRange>& ranges, std::size_t row);

private:
    struct Written {
        std::uint64_t end = 0;
        std::size_t row = 0;
    };
    std::map<std::uint64_t, Written> byStart_;
};

// What a batch does with one row, decided before anything is written.
struct BatchRowPlan {
    // The row's layout, made once: the copier is given this one. Nothing once it has been used.
    std::optional<FileSystemReader::LayoutResult> layout;
    // The earlier row (index in the batch) whose restored file already holds volume bytes of
    // this one: this row is not copied.
    std::optional<std::size_t> sameDataAs;
    // Its file would be the same bytes as that row's, so it can be a hard link to it.
    bool sameBytes = false;
    // Its layout names some volume bytes more than once: it is not copied (it would write them
    // again and again), and fails with its reason.
    bool repeatsBytes = false;
};

struct BatchPlan {
    std::vector<BatchRowPlan> rows;
    // The bytes the rows to be copied need in the output (holes and zeros take none).
    std::uint64_t bytesNeedingRoom = 0;
    bool stopped = false;  // keepGoing said no: the plan is not whole, and nothing is to be written
};

// The plan of a batch of files from volume (read through head), in batch order. progress (when
// given) takes a Step now and then (a layout may read a whole FAT), with none of the rows done
// yet: the window pumps there and hears Cancel.
BatchPlan PlanBatch(Volume& volume, ByteView head, const std::vector<FoundFile>& files, Progress* progress = nullptr);

}  // namespace kestrova
