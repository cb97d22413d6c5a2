/*
 * Keeps byte ranges in one sorted, joined form and answers which of them overlap a stretch of a
 * volume or, through a file's pieces, of a file. The constructor sets up that form and the queries
 * rely on it: they find their first range by binary search and walk on until one starts at or past
 * the end asked for. The percentage and the total work only on what the caller passes in.
 */
#include "volume/unreadable_ranges.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

UnreadableRanges::UnreadableRanges(std::vector<OffsetRange> ranges) {
    // Reversed ranges go too, as their length() would wrap.
    std::erase_if(ranges, [](const OffsetRange& range) { return range.end <= range.start; });
    std::sort(ranges.begin(), ranges.end(),
              [](const OffsetRange& a, const OffsetRange& b) { return a.start < b.start; });
    // In order of start, a range can only meet the last one kept. [0, 10), [5, 8) and [10, 20)
    // become [0, 20); the max stops the second from pulling the end back to 8.
    for (const OffsetRange& range : ranges) {
        if (!ranges_.empty() && range.start <= ranges_.back().end)
            ranges_.back().end = std::max(ranges_.back().end, range.end);
        else
            ranges_.push_back(range);
    }
}

// Disjoint ranges sorted by start have rising ends as well, which a binary search by end needs. A
// range ending exactly at offset is passed over.
std::vector<OffsetRange>::const_iterator UnreadableRanges::FirstEndingAfter(std::uint64_t offset) const {
    return std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                            [](std::uint64_t value, const OffsetRange& range) { return value < range.end; });
}

std::uint64_t UnreadableRanges::BytesIn(std::uint64_t start, std::uint64_t end) const {
    std::uint64_t bytes = 0;
    for (auto range = FirstEndingAfter(start); range != ranges_.end() && range->start < end; ++range)
        bytes += std::min(end, range->end) - std::max(start, range->start);
    return bytes;
}

std::vector<OffsetRange> UnreadableRanges::Within(std::uint64_t start, std::uint64_t end) const {
    std::vector<OffsetRange> parts;
    for (auto range = FirstEndingAfter(start); range != ranges_.end() && range->start < end; ++range)
        parts.push_back({std::max(start, range->start), std::min(end, range->end)});
    return parts;
}

UnreadableRanges UnreadableRanges::Part(std::uint64_t start, std::uint64_t length) const {
    // Capping the length keeps the sum from wrapping, so UINT64_MAX as length means everything
    // from start on.
    const std::uint64_t end = start + std::min(length, UINT64_MAX - start);
    std::vector<OffsetRange> parts = Within(start, end);
    for (OffsetRange& part : parts) part = {part.start - start, part.end - start};
    UnreadableRanges shifted;
    shifted.ranges_ = std::move(parts);
    return shifted;
}

std::vector<OffsetRange> UnreadableFileRanges(const UnreadableRanges& unreadable, std::span<const FilePiece> pieces) {
    std::vector<OffsetRange> fileRanges;
    if (unreadable.empty()) return fileRanges;
    for (const FilePiece& piece : pieces) {
        // A piece that would run past the end of the offsets is cut there.
        const std::uint64_t length =
            std::min(piece.length, UINT64_MAX - std::max(piece.volumeOffset, piece.fileOffset));
        for (const OffsetRange& part : unreadable.Within(piece.volumeOffset, piece.volumeOffset + length)) {
            // A piece at file offset 4096 and volume offset 100000 puts an unreadable byte at
            // 100512 at 4608 in the file.
            const OffsetRange inFile{piece.fileOffset + (part.start - piece.volumeOffset),
                                     piece.fileOffset + (part.end - piece.volumeOffset)};
            // Pieces far apart on the volume can be neighbours in the file, so their parts may
            // need joining again.
            if (!fileRanges.empty() && fileRanges.back().end == inFile.start)
                fileRanges.back().end = inFile.end;
            else
                fileRanges.push_back(inFile);
        }
    }
    return fileRanges;
}

std::int8_t ReadableFreePercent(std::uint64_t freeClusters, std::uint64_t totalClusters, std::uint64_t clusterSize,
                                std::uint64_t lostBytes) {
    if (totalClusters == 0 || clusterSize == 0) return 100;
    const long double size = static_cast<long double>(clusterSize);
    // Signed arithmetic lets this go below 0 when more bytes are lost than are free; the clamp
    // then gives 0. With 3 of 7 clusters of 4096 bytes free and 4096 bytes lost, 8192 of 28672
    // bytes remain: 28.57, so 28.
    const long double kept = static_cast<long double>(freeClusters) * size - static_cast<long double>(lostBytes);
    const long double share = std::floor(kept * 100 / (static_cast<long double>(totalClusters) * size));
    return static_cast<std::int8_t>(std::clamp(share, 0.0L, 100.0L));
}

std::uint64_t TotalLength(std::span<const OffsetRange> ranges) {
    std::uint64_t total = 0;
    for (const OffsetRange& range : ranges) total += range.length();
    return total;
}

}  // namespace kestrova
