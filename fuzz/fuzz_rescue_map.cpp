// Any text as a rescue map (GNU ddrescue's mapfile format), as a scan finds it beside an image
// or a rescue resumes it. A map that parses must cover its size with areas that follow each
// other, read back from its own text as the same map, keep its totals through marks, and give
// a partition's unreadable ranges inside that partition.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "volume/rescue_map.h"
#include "volume/unreadable_ranges.h"

namespace {

using kestrova::AreaStatus;
using kestrova::RescueArea;
using kestrova::RescueMap;

constexpr AreaStatus kStatuses[] = {AreaStatus::NonTried, AreaStatus::NonTrimmed, AreaStatus::NonScraped,
                                    AreaStatus::BadSector, AreaStatus::Finished};

void Require(bool holds) {
    if (!holds) __builtin_trap();
}

// The areas run from 0 to the map's size without gap, none empty, and the totals agree.
void RequireWhole(const RescueMap& map) {
    std::uint64_t end = 0;
    std::uint64_t totals[5] = {};
    for (const RescueArea& area : map.Areas()) {
        Require(area.offset == end && area.size > 0 && area.size <= UINT64_MAX - area.offset);
        end = area.end();
        for (std::size_t k = 0; k < 5; ++k)
            if (area.status == kStatuses[k]) totals[k] += area.size;
    }
    Require(end == map.size());
    for (std::size_t k = 0; k < 5; ++k) Require(map.Bytes(kStatuses[k]) == totals[k]);
}

void RequireSameMap(const RescueMap& a, const RescueMap& b) {
    Require(a.Areas() == b.Areas() && a.size() == b.size() && a.currentPosition == b.currentPosition &&
            a.currentPhase == b.currentPhase && a.currentPass == b.currentPass);
}

// The unfinished areas of a partition that starts at start, as a scan of "disk.img@START" sees them.
void RequirePartInside(const RescueMap& map, std::uint64_t start) {
    std::vector<kestrova::OffsetRange> ranges;
    for (const RescueArea& area : map.Areas())
        if (area.status != AreaStatus::Finished) ranges.push_back({area.offset, area.end()});
    const std::uint64_t length = map.size() - start;
    const kestrova::UnreadableRanges part = kestrova::UnreadableRanges(std::move(ranges)).Part(start, length);
    for (const kestrova::OffsetRange& range : part.ranges()) Require(range.start < range.end && range.end <= length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = RescueMap::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) return 0;
    RescueMap& map = parsed.value();
    RequireWhole(map);
    auto again = RescueMap::Parse(map.Format());
    Require(again.ok());
    RequireSameMap(map, again.value());
    if (map.size() == 0) return 0;

    RequirePartInside(map, map.currentPosition % map.size());
    // Marks where the map's own numbers point, as a rescue marks what each read gave.
    const std::vector<RescueArea> areas = map.Areas();
    for (std::size_t k = 0; k < areas.size() && k < 64; ++k) {
        const RescueArea& area = areas[k];
        map.Mark(area.offset + area.size / 2, area.size, kStatuses[(k + map.currentPass) % 5]);
        RequireWhole(map);
    }
    for (AreaStatus status : kStatuses) {
        auto found = map.FindArea(status, map.currentPosition);
        if (found) Require(found->status == status && found->size > 0 && found->end() <= map.size());
        if (found) Require(found->offset >= map.currentPosition);
    }
    return 0;
}
