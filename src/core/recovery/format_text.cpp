/*
 * Formats sizes, times and counts as the text that rows and messages show, and breaks Unix seconds
 * down into the local time that such a row holds.
 */
#include "recovery/format_text.h"

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace kestrova {

std::u16string FormatSizeText(std::uint64_t size) {
    char text[32];
    // Division drops the remainder, so sizes round down: 1536 bytes give "1 KB" and 1048575 bytes
    // give "1023 KB".
    if (size < 1024)
        std::snprintf(text, sizeof text, "%u ", static_cast<unsigned>(static_cast<std::uint32_t>(size)));
    else if (size < 1048576)
        std::snprintf(text, sizeof text, "%u KB", static_cast<unsigned>(static_cast<std::uint32_t>(size / 1024)));
    else
        std::snprintf(text, sizeof text, "%u MB", static_cast<unsigned>(static_cast<std::uint32_t>(size / 1048576)));
    return Widen(text);
}

std::u16string FormatTimeText(const RowTime& time) {
    // An unknown time shows as empty text, not as a row of zeros.
    if (!time.valid) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%d.%02d.%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return Widen(text);
}

std::u16string FormatCountMessage(std::int64_t count) {
    return Widen(std::to_string(count)) + (count == 1 ? u" file found" : u" files found");
}

std::u16string FormatMegabytes(std::uint32_t megabytes) { return Widen(std::to_string(megabytes)) + u" MB"; }

RowTime LocalRowTime(std::int64_t unixSeconds) {
    RowTime row;
    std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local {};
    // On failure the row goes back with valid still false, which FormatTimeText shows as empty.
    if (localtime_r(&seconds, &local) == nullptr) return row;
    // The C library counts years from 1900 and months from 0: 120 and 1 become 2020 and 2.
    row.year = local.tm_year + 1900;
    row.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    row.day = static_cast<std::uint8_t>(local.tm_mday);
    row.hour = static_cast<std::uint8_t>(local.tm_hour);
    row.minute = static_cast<std::uint8_t>(local.tm_min);
    row.second = static_cast<std::uint8_t>(local.tm_sec);
    row.valid = true;
    return row;
}

}  // namespace kestrova
