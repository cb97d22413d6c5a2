#include "fat32/dos_date_time.h"

namespace kestrova {

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar. Linear in the day,
// so a day beyond the month's end (31 February) counts on into the next month as timegm does.
// Runs once per listed entry: the arithmetic replaces timegm's normalising search.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

RowTime DecodeDosDateTime(DosDateTime stamp) {
    RowTime time;
    time.year = 1980 + (stamp.date >> 9);
    time.month = static_cast<std::uint8_t>((stamp.date >> 5) & 0x0F);
    time.day = static_cast<std::uint8_t>(stamp.date & 0x1F);
    time.hour = static_cast<std::uint8_t>(stamp.time >> 11);
    time.minute = static_cast<std::uint8_t>((stamp.time >> 5) & 0x3F);
    time.second = static_cast<std::uint8_t>(2 * (stamp.time & 0x1F));
    time.valid = true;
    return time;
}

std::optional<std::int64_t> DosUnixTime(DosDateTime stamp) {
    const RowTime time = DecodeDosDateTime(stamp);
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 || time.minute > 59 || time.second > 59)
        return std::nullopt;
    return DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

}  // namespace kestrova
