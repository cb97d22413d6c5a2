/*
 * Checks the texts for byte amounts and transfer progress, converted to UTF-8 to compare with
 * plain literals. A table of cases covers single amounts; two further tests cover the progress
 * line and its time left.
 */
#include "imaging/byte_amount_text.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace kestrova {
namespace {

struct AmountCase {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

class ByteAmountText : public ::testing::TestWithParam<AmountCase> {};

TEST_P(ByteAmountText, CutsToOneDecimalBelowTenUnits) {
    EXPECT_EQ(ToUtf8(FormatByteAmount(GetParam().bytes)), GetParam().text);
}

// Units step by 1024 and surplus digits are cut, not rounded: 2047 bytes are 1.99 KB, shown as
// 1.9, and 16,000,000,000 bytes are 14.9 GB, shown as 14.
INSTANTIATE_TEST_SUITE_P(Amounts, ByteAmountText,
                         ::testing::Values(AmountCase{"Nothing", 0, "0 bytes"},
                                           AmountCase{"BelowAKilobyte", 1023, "1023 bytes"},
                                           AmountCase{"OneKilobyte", 1024, "1 KB"},
                                           AmountCase{"NearlyTwoKilobytes", 2047, "1.9 KB"},
                                           AmountCase{"TenKilobytesWhole", 10 * 1024 + 1000, "10 KB"},
                                           AmountCase{"SixtyFourMegabytes", 64ull << 20, "64 MB"},
                                           AmountCase{"SixteenDecimalGigabytes", 16'000'000'000ull, "14 GB"},
                                           AmountCase{"OneAndAHalfTerabytes", 3ull << 39, "1.5 TB"}),
                         [](const auto& amount) { return std::string(amount.param.name); });

TEST(TransferLine, AmountRateAndTimeLeftOnceASecondHasPassed) {
    const std::uint64_t total = 16ull << 30;
    EXPECT_EQ(ToUtf8(FormatTransferLine(0, total, 0.0)), "0 of 16 GB");
    EXPECT_EQ(ToUtf8(FormatTransferLine(3ull << 29, total, 0.5)), "1.5 of 16 GB");
    // 1.5 GB in 40 s: 38.4 MB/s, 14.5 GB to go in 387 s.
    EXPECT_EQ(ToUtf8(FormatTransferLine(3ull << 29, total, 40.0)), "1.5 of 16 GB - 38 MB/s - 7 min left");
    // 16384 MB in 400 s is 40.96 MB/s, cut to 40; with nothing left to transfer, the time is
    // omitted.
    EXPECT_EQ(ToUtf8(FormatTransferLine(total, total, 400.0)), "16 of 16 GB - 40 MB/s");
}

TEST(TransferLine, TimeLeftInSecondsMinutesAndHours) {
    EXPECT_EQ(ToUtf8(FormatTimeLeft(42)), "42 s left");
    // A begun minute counts as a whole one, unlike the amounts, which are cut.
    EXPECT_EQ(ToUtf8(FormatTimeLeft(61)), "2 min left");
    // Minutes run on past 60: 119 stay minutes, while 125 become hours and two-digit minutes.
    EXPECT_EQ(ToUtf8(FormatTimeLeft(119 * 60)), "119 min left");
    EXPECT_EQ(ToUtf8(FormatTimeLeft(2 * 3600 + 5 * 60)), "2 h 05 min left");
}

}  // namespace
}  // namespace kestrova
