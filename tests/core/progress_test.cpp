// The percent a progress bar shows: (done x 100) / total, also for byte counts whose product
// with 100 no longer fits in 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/progress.h"

namespace kestrova {
namespace {

struct PercentCase {
    const char* name;
    std::uint64_t done;
    std::uint64_t total;
    int percent;
};

class ProgressPercentTable : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ProgressPercentTable, IsTheShareDoneRoundedDown) {
    EXPECT_EQ(ProgressPercent(GetParam().done, GetParam().total), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressPercentTable,
                         ::testing::Values(PercentCase{"NothingToDo", 0, 0, 0}, PercentCase{"NoneDone", 0, 7, 0},
                                           PercentCase{"OneRowOfThree", 1, 3, 33}, PercentCase{"AllDone", 3, 3, 100},
                                           PercentCase{"MoreThanTheTotal", 9, 3, 100},
                                           PercentCase{"HalfOfTheLargestCount", UINT64_MAX / 2, UINT64_MAX, 50},
                                           PercentCase{"AlmostAllOfTheLargestCount", UINT64_MAX - 1, UINT64_MAX, 99}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrova
