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

}  // namespace kestrova
