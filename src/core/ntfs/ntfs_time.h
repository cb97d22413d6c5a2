// NTFS time stamps (FILETIME: 100-ns ticks since 1601-01-01 UTC) as Unix seconds and rows.
#pragma once

#include <cstdint>
#include <optional>

#include "rows/found_file.h"

namespace kestrova {

// Whole seconds since 1970 (earlier times negative), or nothing for a FILETIME of 2^63 or
// more, which the system's conversion refuses as well.
std::optional<std::int64_t> FiletimeToUnixSeconds(std::uint64_t filetime);
// The local time of a FILETIME for a row; an invalid RowTime (empty time text) when it cannot
// be converted.
RowTime FiletimeToRowTime(std::uint64_t filetime);

}  // namespace kestrova
