// The byte ranges of a volume that hold no data read from the disk: a rescued image keeps
// zeros where the failing disk could not be read, and the map beside it says where. Scans
// count those bytes against a row's condition and restores say which of a file's bytes are
// such zeros.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// The bytes [start, end).
struct OffsetRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    std::uint64_t length() const { return end - start; }
    bool operator==(const OffsetRange&) const = default;
};

class UnreadableRanges {
public:
    UnreadableRanges() = default;
    // Any ranges: empty ones are dropped, the rest sorted and joined where they overlap or touch.
    explicit UnreadableRanges(std::vector<OffsetRange> ranges);

    bool empty() const { return ranges_.empty(); }
    const std::vector<OffsetRange>& ranges() const { return ranges_; }
    // The unreadable bytes in [start, end).
    std::uint64_t BytesIn(std::uint64_t start, std::uint64_t end) const;
    // The unreadable parts of [start, end), in order.
    std::vector<OffsetRange> Within(std::uint64_t start, std::uint64_t end) const;
    // The ranges of a part of the volume, [start, start + length), as offsets in that part: a
    // partition's own ranges from those of the whole disk.
    UnreadableRanges Part(std::uint64_t start, std::uint64_t length) const;

private:
    // The first range that ends after offset.
    std::vector<OffsetRange>::const_iterator FirstEndingAfter(std::uint64_t offset) const;

    std::vector<OffsetRange> ranges_;  // sorted, disjoint, not touching, none empty
};

// A piece of a file's data that lies contiguously on the volume: length bytes of the file from
// fileOffset on, stored from volumeOffset on.
struct FilePiece {
    std::uint64_t fileOffset = 0;
    std::uint64_t volumeOffset = 0;
    std::uint64_t length = 0;
};

// The file's bytes that lie in unreadable ranges, as offsets in the file, in order and joined
// where they touch; pieces are given in file order.
std::vector<OffsetRange> UnreadableFileRanges(const UnreadableRanges& unreadable, std::span<const FilePiece> pieces);

// The bytes the ranges hold together.
std::uint64_t TotalLength(std::span<const OffsetRange> ranges);

// The share (0..100, rounded down) of totalClusters clusters' bytes that lie in the freeClusters
// and are not among their lostBytes unreadable ones; 100 for no clusters. In floating point:
// cluster counts times cluster sizes times 100 can pass 2^64 on a damaged volume.
std::int8_t ReadableFreePercent(std::uint64_t freeClusters, std::uint64_t totalClusters, std::uint64_t clusterSize,
                                std::uint64_t lostBytes);

// Of the file's unreadable bytes (fileRanges, offsets in the file), those that lie in the file's
// clusters for which counted(index) holds, index being the cluster's number within the file
// (file offset / clusterSize). The conditions use it to count unreadable bytes of free clusters.
template <class Counted>
std::uint64_t UnreadableBytesInClusters(std::span<const OffsetRange> fileRanges, std::uint64_t clusterSize,
                                        Counted counted) {
    if (clusterSize == 0) return 0;
    std::uint64_t bytes = 0;
    for (const OffsetRange& range : fileRanges) {
        std::uint64_t at = range.start;
        while (at < range.end) {
            const std::uint64_t index = at / clusterSize;
            const std::uint64_t clusterEnd = (index + 1) * clusterSize;
            const std::uint64_t stop = range.end < clusterEnd ? range.end : clusterEnd;
            if (counted(index)) bytes += stop - at;
            at = stop;
        }
    }
    return bytes;
}

}  // namespace kestrova
