// NTFS time stamps as Unix seconds and row times.
#include <gtest/gtest.h>

#include "ntfs/ntfs_time.h"
#include "ntfs_test_volume.h"

namespace kestrova {
namespace {

using testing::Bytes;

TEST(FiletimeToRowTime, ConvertsAndRefusesTimesFromTwoToThe63On) {
    EXPECT_EQ(FiletimeToUnixSeconds(testing::Filetime(1291047639)), 1291047639);
    // Tick 0 lies in 1601, so an early time must come out negative and not be refused.
    EXPECT_EQ(FiletimeToUnixSeconds(0), -11644473600);
    // One tick short of the next second: the result must be cut, not rounded.
    EXPECT_EQ(FiletimeToUnixSeconds(testing::Filetime(100) + 9999999), 100) << "whole seconds";
    // From here on the count no longer fits a signed 64-bit number; one less is still accepted
    // below.
    EXPECT_FALSE(FiletimeToUnixSeconds(std::uint64_t{1} << 63));
    EXPECT_FALSE(FiletimeToUnixSeconds(UINT64_MAX));
    RowTime time = FiletimeToRowTime(testing::Filetime(1291047639));  // TZ=UTC in tests
    EXPECT_TRUE(time.valid);
    EXPECT_EQ(time.year, 2010);
    EXPECT_EQ(time.hour, 16);
    EXPECT_FALSE(FiletimeToRowTime(std::uint64_t{1} << 63).valid);
    RowTime last = FiletimeToRowTime((std::uint64_t{1} << 63) - 1);  // year 30828
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.year, 30828);
}

}  // namespace
}  // namespace kestrova
