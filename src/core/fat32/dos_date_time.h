// The DOS date and time that FAT directory entries and exFAT timestamps store: a 16-bit date
// (years since 1980 in bits 15-9, month 8-5, day 4-0) and a 16-bit time (hours 15-11, minutes
// 10-5, seconds / 2 in 4-0), the writer's local clock with no time zone.
#pragma once

#include <cstdint>
#include <optional>

#include "rows/found_file.h"

namespace kestrova {

struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The fields as stored, not range-checked (a month of 15 stays 15).
RowTime DecodeDosDateTime(DosDateTime stamp);

// The same moment as Unix seconds, the stored time read as UTC; nothing for a month outside
// 1..12, day 0, or an hour, minute or second past its clock's last. A day past the month's end
// (31 February) counts on into the next month.
std::optional<std::int64_t> DosUnixTime(DosDateTime stamp);

}  // namespace kestrova
