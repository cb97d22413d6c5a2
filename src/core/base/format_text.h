// The texts of a row (size and time), of the count message and of the disk list's megabytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/local_time.h"

namespace kestrova {

// Below 1024: the number and one blank ("1023 "); below 1 MiB: "%u KB" of size / 1024;
// above: "%u MB" of size / 1048576. Remainders are dropped; the number prints as unsigned 32-bit.
std::u16string FormatSizeText(std::uint64_t size);
// "%d.%02d.%02d %02d:%02d:%02d", or "" when the row has no time.
std::u16string FormatTimeText(const LocalTime& time);
// "%d %s found" with "file" for a count of 1 and "files" otherwise.
std::u16string FormatCountMessage(std::int64_t count);
// The count message of a scan that was cancelled: "Cancelled: 14 files found so far".
std::u16string FormatCancelledCountMessage(std::int64_t count);
// A count with commas between groups of three digits ("12,345"), as the progress line shows it.
std::u16string FormatGroupedCount(std::uint64_t count);
// "%u MB" of bytes / 1,000,000 (the disk list's megabytes), low 32 bits of the quotient.
std::u16string FormatMegabytes(std::uint32_t megabytes);

}  // namespace kestrova
