// The cases and checks the rescue tests share, whether the bad sectors are injected into an
// in-memory volume or fail for real through the kernel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/rescue_files.h"
#include "support/faulty_mount.h"

namespace kestrova::testing {

inline constexpr std::uint64_t kMiB = 1 << 20;
// Eight blocks of the copying passes, so that failures land in several of them.
inline constexpr std::uint64_t kRescueVolumeSize = 8 * kMiB;

struct BadRangeCase {
    const char* name;
    std::vector<ByteRange> bad;
};

inline const std::vector<BadRangeCase>& BadRangeCases() {
    static const std::vector<BadRangeCase> cases{
        {"AtTheStart", {{0, 4096}}},
        {"InTheMiddle", {{3 * kMiB + 7 * 512, 8192}}},
        {"AcrossABlockBoundary", {{kMiB - 2048, 4096}}},
        {"AtTheVeryEnd", {{kRescueVolumeSize - 1024, 1024}}},
        {"AdjacentRanges", {{2 * kMiB, 4096}, {2 * kMiB + 4096, 8192}}},
        {"SingleBadSector", {{5 * kMiB + 11 * 512, 512}}},
        {"AWholeBadMegabyte", {{4 * kMiB, kMiB}}},
        {"ScatteredOverTheDisk", {{512, 512}, {3 * kMiB, 1536}, {6 * kMiB + 4096, 65536}}},
    };
    return cases;
}

// The ranges as a map shows them: joined where they touch, in order.
inline std::vector<ByteRange> Joined(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    std::vector<ByteRange> joined;
    for (const ByteRange& range : ranges) {
        if (!joined.empty() && joined.back().offset + joined.back().length >= range.offset) {
            const std::uint64_t end =
                std::max(joined.back().offset + joined.back().length, range.offset + range.length);
            joined.back().length = end - joined.back().offset;
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

inline std::string Describe(const std::vector<ByteRange>& ranges) {
    std::string text;
    for (const ByteRange& range : ranges)
        text += "[" + std::to_string(range.offset) + ", +" + std::to_string(range.length) + ") ";
    return text;
}

// The areas of the map that are not rescued, as ranges.
inline std::vector<ByteRange> UnrescuedAreas(const RescueMap& map) {
    std::vector<ByteRange> areas;
    for (const RescueArea& area : map.Areas())
        if (area.status != AreaStatus::Finished) areas.push_back({area.offset, area.size});
    return areas;
}

// The image holds the source's bytes outside the bad ranges and zeros inside them, and the
// map beside it names exactly the bad ranges as bad sectors.
inline void ExpectRescued(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& source,
                          const std::vector<ByteRange>& bad, const std::filesystem::path& mapFile) {
    ASSERT_EQ(image.size(), source.size());
    std::vector<std::uint8_t> expected = source;
    for (const ByteRange& range : bad)
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(range.offset), range.length, std::uint8_t{0});
    EXPECT_TRUE(image == expected) << "the image differs from the source with zeros over " << Describe(bad);

    auto map = LoadRescueMap(mapFile.string());
    ASSERT_TRUE(map.ok()) << map.error().context;
    ASSERT_TRUE(map->has_value()) << "no map at " << mapFile;
    const RescueMap& rescueMap = **map;
    EXPECT_EQ(rescueMap.size(), source.size());
    EXPECT_EQ(rescueMap.currentPhase, RescuePhase::Finished);
    EXPECT_EQ(rescueMap.Bytes(AreaStatus::NonTried) + rescueMap.Bytes(AreaStatus::NonTrimmed) +
                  rescueMap.Bytes(AreaStatus::NonScraped),
              0u);
    EXPECT_EQ(Describe(UnrescuedAreas(rescueMap)), Describe(Joined(bad)));
}

}  // namespace kestrova::testing
