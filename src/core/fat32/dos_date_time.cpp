/*
 * Unpacks the DOS stamp by shifts and masks; the Unix time is computed from those same decoded
 * fields.
 */
#include "fat32/dos_date_time.h"

#include "base/local_time.h"

namespace kestrova {

RowTime DecodeDosDateTime(DosDateTime stamp) {
    RowTime time;
    // For example, date 0x5A21 holds 45, 1 and 1: 1 January 2025.
    time.year = 1980 + (stamp.date >> 9);
    time.month = static_cast<std::uint8_t>((stamp.date >> 5) & 0x0F);
    time.day = static_cast<std::uint8_t>(stamp.date & 0x1F);
    time.hour = static_cast<std::uint8_t>(stamp.time >> 11);
    time.minute = static_cast<std::uint8_t>((stamp.time >> 5) & 0x3F);
    // Stored 29 gives 58; 30 and 31 give 60 and 62, which DosUnixTime refuses.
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
