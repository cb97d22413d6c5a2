// Amounts of bytes as the image commands and the progress dialog word them: "64 MB", "1.2 GB",
// "1.2 of 16 GB - 38 MB/s - 7 min left". Units are powers of 1024, as the file list's sizes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// "512 bytes", "64 KB", "1.5 MB", "16 GB": below ten units one decimal (cut, never rounded up,
// and left out when it is 0), from ten on whole units.
std::u16string FormatByteAmount(std::uint64_t bytes);

// "1.2 of 16 GB": the bytes done in the unit of the total.
std::u16string FormatBytesOf(std::uint64_t done, std::uint64_t total);

// "42 s left", "7 min left", "2 h 05 min left".
std::u16string FormatTimeLeft(std::uint64_t seconds);

// The progress dialog's line for work counted in bytes: "1.2 of 16 GB - 38 MB/s - 7 min left";
// the rate and the time left once a second of work gives a rate to go by.
std::u16string FormatTransferLine(std::uint64_t done, std::uint64_t total, double elapsedSeconds);

}  // namespace kestrova
