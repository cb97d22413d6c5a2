// A broken-down local time as the lists show it, and the conversion from Unix time.
#pragma once

#include <cstdint>

namespace kestrova {

// valid is false when there is no time to show (the text is then empty).
struct LocalTime {
    std::int32_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

// Converts a Unix time to local time (the TZ in effect).
LocalTime LocalTimeOf(std::int64_t unixSeconds);

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar. Linear in the day,
// so a day beyond the month's end (31 February) counts on into the next month as timegm does;
// the arithmetic replaces timegm's normalising search, once per listed entry.
inline std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace kestrova
