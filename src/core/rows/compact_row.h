// The found-file index's own form of a row: its fixed fields and the indexes of its texts, in 48
// bytes. A million rows of 192-byte FoundFiles and a folder string each were most of a large
// scan's memory; names live in one arena, folders once per folder, and what does not fit these
// fields (a far position, an unusual time, a name too long, unreadable ranges, a locator) in a
// side table that few rows use.
#pragma once

#include <cstdint>
#include <optional>

#include "base/local_time.h"
#include "rows/restore_shortfall.h"
#include "volume/file_system_kind.h"

namespace kestrova {

struct CompactRow {
    static constexpr std::uint32_t kNoWide = 0;

    std::uint64_t size = 0;
    std::int64_t entryPosition = 0;
    std::int64_t unixTime = 0;
    // position = entryPosition - positionBack: FAT's directory cluster and exFAT's lie just before
    // the entry, NTFS's is the record itself.
    std::int32_t positionBack = 0;
    std::uint32_t text = 0;        // the name and the long name in the name arena
    std::uint32_t folder = 0;      // the folder table's entry
    std::uint32_t wide = kNoWide;  // the side table's entry + 1, or kNoWide
    std::uint32_t timeLow = 0;     // the packed time (PackRowTime), low 32 bits
    std::uint16_t timeHigh = 0;    // and its high 16 bits
    std::int8_t conditionPercent = -1;
    std::uint8_t kinds = 0;  // the file system in the low 4 bits, the shortfall in the high 4
};
static_assert(sizeof(CompactRow) <= 48, "a compact row is at most 48 bytes");

// A local time and the row's hasUnixTime in 48 bits; nullopt for a time whose fields do not fit
// them (a year outside 16 bits, fields past their ranges), which the side table keeps instead.
// Bit places: second 0-5, minute 6-11, hour 12-16, day 17-21, month 22-25, year + 32768 26-41,
// valid 42, hasUnixTime 43. Inline: every row read and listed passes here.
inline constexpr int kRowTimeYearBias = 32768;

inline std::optional<std::uint64_t> PackRowTime(const LocalTime& time, bool hasUnixTime) {
    if (time.second > 63 || time.minute > 63 || time.hour > 31 || time.day > 31 || time.month > 15) return std::nullopt;
    if (time.year < -kRowTimeYearBias || time.year >= kRowTimeYearBias) return std::nullopt;
    const auto year = static_cast<std::uint64_t>(time.year + kRowTimeYearBias);
    return std::uint64_t{time.second} | (std::uint64_t{time.minute} << 6) | (std::uint64_t{time.hour} << 12) |
           (std::uint64_t{time.day} << 17) | (std::uint64_t{time.month} << 22) | (year << 26) |
           (std::uint64_t{time.valid ? 1U : 0U} << 42) | (std::uint64_t{hasUnixTime ? 1U : 0U} << 43);
}

inline LocalTime UnpackRowTime(std::uint64_t bits) {
    LocalTime time;
    time.second = static_cast<std::uint8_t>(bits & 0x3FU);
    time.minute = static_cast<std::uint8_t>((bits >> 6) & 0x3FU);
    time.hour = static_cast<std::uint8_t>((bits >> 12) & 0x1FU);
    time.day = static_cast<std::uint8_t>((bits >> 17) & 0x1FU);
    time.month = static_cast<std::uint8_t>((bits >> 22) & 0x0FU);
    time.year = static_cast<std::int32_t>((bits >> 26) & 0xFFFFU) - kRowTimeYearBias;
    time.valid = ((bits >> 42) & 1U) != 0;
    return time;
}

inline bool UnpackHasUnixTime(std::uint64_t bits) { return ((bits >> 43) & 1U) != 0; }

inline std::uint8_t PackKinds(FileSystemKind fileSystem, RestoreShortfall shortfall) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(fileSystem) & 0x0FU) |
                                     ((static_cast<unsigned>(shortfall) & 0x0FU) << 4));
}
inline FileSystemKind UnpackFileSystem(std::uint8_t kinds) { return static_cast<FileSystemKind>(kinds & 0x0FU); }
inline RestoreShortfall UnpackShortfall(std::uint8_t kinds) { return static_cast<RestoreShortfall>(kinds >> 4); }
// Whether both kinds fit their 4 bits (every value of today's enums does).
inline bool KindsFit(FileSystemKind fileSystem, RestoreShortfall shortfall) {
    return static_cast<unsigned>(fileSystem) < 16 && static_cast<unsigned>(shortfall) < 16;
}

}  // namespace kestrova
