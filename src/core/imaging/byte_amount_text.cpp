/*
 * Words byte counts and times with integer arithmetic that cuts amounts but rounds waiting times
 * up. UnitOf picks a unit and NumberIn writes the number in it; they are separate so that two
 * amounts can share one unit. FormatTransferLine joins the pieces and uses floating point for the
 * rate alone and the time derived from it.
 */
#include "imaging/byte_amount_text.h"

#include <array>
#include <cmath>

#include "base/text.h"

namespace kestrova {

namespace {

constexpr std::array<const char*, 5> kUnits = {"bytes", "KB", "MB", "GB", "TB"};

// The largest unit in which bytes count at least one.
std::size_t UnitOf(std::uint64_t bytes) {
    // Stops at TB however large the amount, which also keeps the shifts at 40 bits or fewer.
    std::size_t unit = 0;
    while (unit + 1 < kUnits.size() && bytes >= (std::uint64_t{1} << (10 * (unit + 1)))) ++unit;
    return unit;
}

// bytes in the unit: "1.2" below ten, "16" from ten on.
std::string NumberIn(std::uint64_t bytes, std::size_t unit) {
    const std::uint64_t size = std::uint64_t{1} << (10 * unit);
    const std::uint64_t whole = bytes / size;
    if (unit == 0 || whole >= 10) return std::to_string(whole);
    // The remainder is below 2^40, so times ten still fits. 1900000 bytes in MB: whole 1,
    // remainder 851424, tenth 8, giving "1.8".
    const std::uint64_t tenth = (bytes % size) * 10 / size;
    return tenth == 0 ? std::to_string(whole) : std::to_string(whole) + "." + std::to_string(tenth);
}

}  // namespace

std::u16string FormatByteAmount(std::uint64_t bytes) {
    const std::size_t unit = UnitOf(bytes);
    return FromUtf8(NumberIn(bytes, unit) + " " + kUnits[unit]);
}

std::u16string FormatBytesOf(std::uint64_t done, std::uint64_t total) {
    // 512 MB of 16 GB reads "0.5 of 16 GB".
    const std::size_t unit = UnitOf(total);
    return FromUtf8(NumberIn(done, unit) + " of " + NumberIn(total, unit) + " " + kUnits[unit]);
}

std::u16string FormatTimeLeft(std::uint64_t seconds) {
    if (seconds < 60) return FromUtf8(std::to_string(seconds) + " s left");
    // Rounded up, so 61 seconds give 2 minutes.
    const std::uint64_t minutes = (seconds + 59) / 60;
    if (minutes < 120) return FromUtf8(std::to_string(minutes) + " min left");
    const std::uint64_t rest = minutes % 60;
    return FromUtf8(std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " min left");
}

std::u16string FormatTransferLine(std::uint64_t done, std::uint64_t total, double elapsedSeconds) {
    std::u16string line = FormatBytesOf(done, total);
    // With nothing done the rate would be 0 and the division below would have no finite result.
    if (elapsedSeconds < 1.0 || done == 0) return line;
    const double rate = static_cast<double>(done) / elapsedSeconds;
    line += u" - " + FormatByteAmount(static_cast<std::uint64_t>(rate)) + u"/s";
    // Also keeps the unsigned subtraction from wrapping when done exceeds total. 1000 of 4500
    // bytes after 2 seconds: 500 bytes/s, 3500 to go, "7 s left".
    if (total > done) {
        const double left = std::ceil(static_cast<double>(total - done) / rate);
        line += u" - " + FormatTimeLeft(static_cast<std::uint64_t>(left));
    }
    return line;
}

}  // namespace kestrova
