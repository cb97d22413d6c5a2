// The search for lost volumes apart from any file system: the free stretches a table leaves,
// and a thorough search that stops when told to.
#include <gtest/gtest.h>

#include "volume/lost_volume_search.h"
#include "volume/memory_volume.h"

namespace kestrova {
namespace {

// The expected gaps are plain start and end pairs, so EXPECT_EQ compares them as vectors: a
// missing, extra or reordered gap fails the case.
struct GapsCase {
    std::string name;
    // Ends are exclusive; the stretches may come unsorted, overlap, or run past diskSize.
    std::vector<DiskStretch> used;
    std::uint64_t diskSize;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
};

class GapsBetweenTest : public ::testing::TestWithParam<GapsCase> {};

TEST_P(GapsBetweenTest, LeavesTheStretchesNoPartitionHolds) {
    const GapsCase& test = GetParam();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    for (const DiskStretch& gap : GapsBetween(test.used, test.diskSize)) gaps.emplace_back(gap.start, gap.end);
    EXPECT_EQ(gaps, test.gaps);
}

// In Overlapping, {200, 300} lies inside {100, 500} and must not pull the covered end back to 300;
// {450, 600} then moves it to 600, which leaves {600, 1000}.
INSTANTIATE_TEST_SUITE_P(
    Tables, GapsBetweenTest,
    ::testing::Values(GapsCase{"NoTable", {}, 1000, {{0, 1000}}},
                      GapsCase{
                          "BeforeBetweenAndAfter", {{300, 400}, {100, 200}}, 1000, {{0, 100}, {200, 300}, {400, 1000}}},
                      GapsCase{"Overlapping", {{100, 500}, {200, 300}, {450, 600}}, 1000, {{0, 100}, {600, 1000}}},
                      GapsCase{"PastTheDisksEnd", {{0, 700}, {650, 5000}}, 1000, {}},
                      GapsCase{"WholeDisk", {{0, 1000}}, 1000, {}}),
    [](const ::testing::TestParamInfo<GapsCase>& param) { return param.param.name; });

TEST(LostVolumeSearch, TheThoroughSearchStopsWhenTold) {
    MemoryVolume disk(std::vector<std::uint8_t>(8u << 20));
    // Turns nothing down, so a rejected candidate can't be the reason that found stays empty.
    const VolumeConfirmer confirm = [](Volume&, std::uint64_t, ByteView) { return true; };
    std::uint64_t lastPassed = 0;
    int calls = 0;
    bool cancelled = false;
    ProgressBy progress([&](std::uint64_t passed, std::uint64_t total) {
        EXPECT_EQ(total, disk.Size());
        lastPassed = passed;
        // True for the first two calls, false for the third, which must then be the last.
        return ++calls < 3;
    });
    const auto found = ThoroughSearchLostVolumes(disk, {{0, disk.Size()}}, confirm, &progress, cancelled);
    // Tells a stopped search from a finished one that found nothing, since both can return an
    // empty list.
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(lastPassed, 2u << 20);  // after two 1 MiB reads
}

}  // namespace
}  // namespace kestrova
