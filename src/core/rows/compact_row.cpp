#include "rows/compact_row.h"

namespace kestrova {

namespace {

// Bit places: second 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, year + 32768 26-41,
// valid 42, hasUnixTime 43.
constexpr int kYearBias = 32768;

}  // namespace

std::optional<std::uint64_t> PackRowTime(const LocalTime& time, bool hasUnixTime) {
    if (time.second > 63 || time.minute > 63 || time.hour > 31 || time.day > 31 || time.month > 15) return std::nullopt;
    if (time.year < -kYearBias || time.year >= kYearBias) return std::nullopt;
    const auto year = static_cast<std::uint64_t>(time.year + kYearBias);
    return std::uint64_t{time.second} | (std::uint64_t{time.minute} << 6) | (std::uint64_t{time.hour} << 12) |
           (std::uint64_t{time.day} << 17) | (std::uint64_t{time.month} << 22) | (year << 26) |
           (std::uint64_t{time.valid ? 1U : 0U} << 42) | (std::uint64_t{hasUnixTime ? 1U : 0U} << 43);
}

LocalTime UnpackRowTime(std::uint64_t bits) {
    LocalTime time;
    time.second = static_cast<std::uint8_t>(bits & 0x3FU);
    time.minute = static_cast<std::uint8_t>((bits >> 6) & 0x3FU);
    time.hour = static_cast<std::uint8_t>((bits >> 12) & 0x1FU);
    time.day = static_cast<std::uint8_t>((bits >> 17) & 0x1FU);
    time.month = static_cast<std::uint8_t>((bits >> 22) & 0x0FU);
    time.year = static_cast<std::int32_t>((bits >> 26) & 0xFFFFU) - kYearBias;
    time.valid = ((bits >> 42) & 1U) != 0;
    return time;
}

}  // namespace kestrova
