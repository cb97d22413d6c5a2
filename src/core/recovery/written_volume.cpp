#include "recovery/written_volume.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "recovery/file_system_dispatch.h"
#include "rows/layout_copier.h"

namespace kestrova {

namespace {

// [offset, offset + length) as far as it lies on the volume; empty when none of it does.
VolumeRange OnVolume(std::uint64_t offset, std::uint64_t length, std::uint64_t volumeSize) {
    if (offset == kNoVolumeOffset || offset >= volumeSize) return {};
    return {offset, offset + std::min(length, volumeSize - offset)};
}

LayoutVolumeBytes SortedAndJoined(std::vector<VolumeRange> ranges) {
    std::erase_if(ranges, [](const VolumeRange& range) { return range.end <= range.start; });
    std::sort(ranges.begin(), ranges.end(),
              [](const VolumeRange& a, const VolumeRange& b) { return a.start < b.start; });
    LayoutVolumeBytes joined;
    for (const VolumeRange& range : ranges) {
        if (!joined.ranges.empty() && range.start <= joined.ranges.back().end) {
            joined.repeated = joined.repeated || range.start < joined.ranges.back().end;
            joined.ranges.back().end = std::max(joined.ranges.back().end, range.end);
        } else {
            joined.ranges.push_back(range);
        }
    }
    return joined;
}

bool SameExtent(const LayoutExtent& a, const LayoutExtent& b) {
    return a.kind == b.kind && a.decode == b.decode && a.length == b.length && a.offset == b.offset &&
           a.firstPiece == b.firstPiece && a.pieceCount == b.pieceCount;
}

bool SameSpan(const VolumeSpan& a, const VolumeSpan& b) { return a.offset == b.offset && a.length == b.length; }

// How many layouts are made between two progress steps (a small batch asks none).
constexpr std::size_t kRowsBetweenChecks = 64;

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

LayoutVolumeBytes VolumeBytesOf(const FileLayout& layout, std::uint64_t volumeSize) {
    // Past the valid size the copier writes zeros, whatever the volume holds there.
    const std::uint64_t limit = std::min(layout.validSize, layout.realSize);
    std::vector<VolumeRange> ranges;
    std::uint64_t fileOffset = 0;
    for (const LayoutExtent& extent : layout.extents) {
        if (fileOffset >= limit) break;
        if (extent.kind == ExtentKind::Data)
            ranges.push_back(OnVolume(extent.offset, std::min(extent.length, limit - fileOffset), volumeSize));
        if (extent.kind == ExtentKind::Unit)
            for (const VolumeSpan& piece : std::span(layout.pieces).subspan(extent.firstPiece, extent.pieceCount))
                ranges.push_back(OnVolume(piece.offset, piece.length, volumeSize));
        fileOffset = SaturatingSum(fileOffset, extent.length);
    }
    return SortedAndJoined(std::move(ranges));
}

bool SameFileBytes(const FileLayout& a, const FileLayout& b) {
    return a.realSize == b.realSize && a.validSize == b.validSize && a.shortfall == b.shortfall &&
           a.decoder == b.decoder && a.literal == b.literal &&
           std::equal(a.extents.begin(), a.extents.end(), b.extents.begin(), b.extents.end(), SameExtent) &&
           std::equal(a.pieces.begin(), a.pieces.end(), b.pieces.begin(), b.pieces.end(), SameSpan);
}

std::optional<std::size_t> WrittenVolumeBytes::FirstWriterOf(const std::vector<VolumeRange>& ranges) const {
    // The held ranges are disjoint: only the one starting last before a range's start, and the
    // first one starting inside it, can meet it.
    for (const VolumeRange& range : ranges) {
        auto after = byStart_.upper_bound(range.start);
        if (after != byStart_.begin())
            if (auto before = std::prev(after); before->second.end > range.start) return before->second.row;
        if (after != byStart_.end() && after->first < range.end) return after->second.row;
    }
    return std::nullopt;
}

void WrittenVolumeBytes::Add(const std::vector<VolumeRange>& ranges, std::size_t row) {
    for (const VolumeRange& range : ranges) byStart_.emplace(range.start, Written{range.end, row});
}

BatchPlan PlanBatch(Volume& volume, ByteView head, const std::vector<FoundFile>& files, Progress* progress) {
    BatchPlan plan;
    plan.rows.resize(files.size());
    WrittenVolumeBytes written;
    RowFileSystems fileSystems(volume, head);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0 && i % kRowsBetweenChecks == 0 && progress != nullptr && !progress->Step(0, files.size())) {
            plan.stopped = true;
            return plan;
        }
        BatchRowPlan& row = plan.rows[i];
        row.layout.emplace(fileSystems.Layout(files[i]));
        // A layout that can't be made writes nothing; the restore reports why.
        if (!row.layout->ok()) continue;
        const FileLayout& layout = row.layout->value();
        const LayoutVolumeBytes bytes = VolumeBytesOf(layout, volume.Size());
        if (bytes.repeated) {
            row.repeatsBytes = true;
            row.layout.reset();
            continue;
        }
        const std::vector<VolumeRange>& ranges = bytes.ranges;
        if (const std::optional<std::size_t> earlier = written.FirstWriterOf(ranges)) {
            row.sameDataAs = earlier;
            row.sameBytes = SameFileBytes(layout, plan.rows[*earlier].layout->value());
            row.layout.reset();
            continue;
        }
        written.Add(ranges, i);
        plan.bytesNeedingRoom = SaturatingSum(plan.bytesNeedingRoom, BytesNeedingRoom(layout));
    }
    return plan;
}

}  // namespace kestrova
