#include "fat32/fat32_dir_entry.h"

#include <algorithm>

#include "fat32/fat32_boot_sector.h"

namespace kestrova {

namespace {
constexpr std::size_t kExtensionOffset = 8;
constexpr std::size_t kAttributesOffset = 11;
constexpr std::size_t kCaseFlagsOffset = 12;
constexpr std::size_t kFirstClusterHighOffset = 20;
constexpr std::size_t kLastWriteTimeOffset = 22;
constexpr std::size_t kLastWriteDateOffset = 24;
constexpr std::size_t kFirstClusterLowOffset = 26;
constexpr std::size_t kFileSizeOffset = 28;
}  // namespace

Fat32DirEntry DecodeFat32DirEntry(ByteView bytes) {
    Fat32DirEntry entry;
    if (!bytes.Has(0, kFat32DirEntrySize)) return entry;
    for (std::size_t i = 0; i < entry.baseName.size(); ++i) entry.baseName[i] = bytes.Le8(i);
    for (std::size_t i = 0; i < entry.extension.size(); ++i) entry.extension[i] = bytes.Le8(kExtensionOffset + i);
    entry.attributes = bytes.Le8(kAttributesOffset);
    entry.caseFlags = bytes.Le8(kCaseFlagsOffset);
    entry.firstClusterHigh = bytes.Le16(kFirstClusterHighOffset);
    entry.lastWriteTime = bytes.Le16(kLastWriteTimeOffset);
    entry.lastWriteDate = bytes.Le16(kLastWriteDateOffset);
    entry.firstClusterLow = bytes.Le16(kFirstClusterLowOffset);
    entry.fileSize = bytes.Le32(kFileSizeOffset);
    return entry;
}

void TrimTrailingSpaces(std::string& text) {
    std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
}

std::string Fat32ShortName(const Fat32DirEntry& entry) {
    std::string name(entry.baseName.begin(), entry.baseName.end());
    if (entry.IsDeleted())
        name[0] = '?';
    else if (entry.baseName[0] == Fat32DirEntry::kEscapedE5)
        name[0] = static_cast<char>(Fat32DirEntry::kDeletedMark);
    TrimTrailingSpaces(name);
    if (entry.extension[0] != ' ') {
        name += '.';
        name.append(entry.extension.begin(), entry.extension.end());
    }
    // The name was a zero-terminated text: it ends at the first zero byte it holds.
    name.erase(std::min(name.find('\0'), name.size()));
    return name;
}

std::optional<std::u16string> Fat32DisplayName(const Fat32DirEntry& entry) {
    if (entry.IsDeleted() && entry.IsDirectory()) return std::nullopt;
    std::string name = Fat32ShortName(entry);
    if (entry.IsDirectory()) name += '\\';
    std::u16string wide;
    wide.reserve(name.size());
    for (char byte : name) wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return wide;
}

namespace {

// Appends bytes up to their trailing spaces (and up to a zero byte, which ends a name), widened,
// with A to Z in lower case when lowerCase is set.
void AppendNamePart(std::u16string& name, const std::uint8_t* bytes, std::size_t size, bool lowerCase) {
    std::size_t end = 0;
    while (end < size && bytes[end] != 0) ++end;
    while (end > 0 && bytes[end - 1] == ' ') --end;
    for (std::size_t i = 0; i < end; ++i) {
        char16_t unit = bytes[i];
        if (lowerCase && unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        name += unit;
    }
}

}  // namespace

std::u16string Fat32WindowsShortName(const Fat32DirEntry& entry) {
    std::array<std::uint8_t, 8> base = entry.baseName;
    if (entry.IsDeleted())
        base[0] = '?';
    else if (base[0] == Fat32DirEntry::kEscapedE5)
        base[0] = Fat32DirEntry::kDeletedMark;
    std::u16string name;
    AppendNamePart(name, base.data(), base.size(), (entry.caseFlags & Fat32DirEntry::kLowerCaseBase) != 0);
    // A zero byte in the base name ends the whole name.
    if (std::find(base.begin(), base.end(), 0) != base.end()) return name;
    // As in the listed name, an extension that starts with a space is none.
    if (entry.extension[0] == ' ') return name;
    std::u16string extension;
    AppendNamePart(extension, entry.extension.data(), entry.extension.size(),
                   (entry.caseFlags & Fat32DirEntry::kLowerCaseExtension) != 0);
    if (!extension.empty()) name += u"." + extension;
    return name;
}

RowTime Fat32RowTime(const Fat32DirEntry& entry) {
    RowTime time;
    time.year = 1980 + (entry.lastWriteDate >> 9);
    time.month = static_cast<std::uint8_t>((entry.lastWriteDate >> 5) & 0x0F);
    time.day = static_cast<std::uint8_t>(entry.lastWriteDate & 0x1F);
    time.hour = static_cast<std::uint8_t>(entry.lastWriteTime >> 11);
    time.minute = static_cast<std::uint8_t>((entry.lastWriteTime >> 5) & 0x3F);
    time.second = static_cast<std::uint8_t>(2 * (entry.lastWriteTime & 0x1F));
    time.valid = true;
    return time;
}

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

std::optional<std::int64_t> Fat32UnixTime(const Fat32DirEntry& entry) {
    RowTime time = Fat32RowTime(entry);
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.hour > 23 || time.minute > 59 || time.second > 59)
        return std::nullopt;
    return DaysFromCivil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

bool IsDotEntryNamed(const Fat32DirEntry& entry, std::string_view name) {
    if (!entry.IsDirectory() || name.size() > entry.baseName.size()) return false;
    for (std::size_t i = 0; i < entry.baseName.size(); ++i) {
        char expected = i < name.size() ? name[i] : ' ';
        if (entry.baseName[i] != static_cast<std::uint8_t>(expected)) return false;
    }
    return std::all_of(entry.extension.begin(), entry.extension.end(), [](std::uint8_t byte) { return byte == ' '; });
}

namespace {

// A character that a short name may hold: no control characters, no lower case (short names
// are stored upper-cased) and none of the characters that FAT forbids in names.
bool IsShortNameCharacter(std::uint8_t byte) {
    if (byte < 0x20 || (byte >= 'a' && byte <= 'z')) return false;
    return std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(byte)) == std::string_view::npos;
}

}  // namespace

bool IsWellFormedEntry(const Fat32DirEntry& entry) {
    if (entry.attributes == Fat32DirEntry::kLongName) return entry.firstClusterLow == 0;
    if ((entry.attributes & 0xC0) != 0 || !IsPlausibleSubdirectoryEntry(entry)) return false;
    RowTime time = Fat32RowTime(entry);
    if (time.month < 1 || time.month > 12 || time.day < 1) return false;
    std::uint8_t first = entry.baseName[0];
    bool firstValid = first == Fat32DirEntry::kDeletedMark || first == Fat32DirEntry::kEscapedE5 ||
                      (first != ' ' && IsShortNameCharacter(first));
    if (!firstValid) return false;
    auto valid = [](std::uint8_t byte) { return IsShortNameCharacter(byte); };
    return std::all_of(entry.baseName.begin() + 1, entry.baseName.end(), valid) &&
           std::all_of(entry.extension.begin(), entry.extension.end(), valid);
}

bool CouldBeDeletedEntry(const Fat32DirEntry& entry, std::uint32_t clusterLimit, std::uint64_t volumeSize) {
    auto valid = [](std::uint8_t byte) { return IsShortNameCharacter(byte); };
    if (!std::all_of(entry.baseName.begin() + 1, entry.baseName.end(), valid) ||
        !std::all_of(entry.extension.begin(), entry.extension.end(), valid))
        return false;
    const std::uint32_t firstCluster = entry.FirstCluster();
    const bool clusterFits =
        firstCluster == 0 ? entry.fileSize == 0 : firstCluster >= kFirstDataCluster && firstCluster < clusterLimit;
    if (!clusterFits || entry.fileSize > volumeSize) return false;
    const RowTime time = Fat32RowTime(entry);
    return time.month >= 1 && time.month <= 12 && time.day >= 1 && time.hour < 24 && time.minute < 60 &&
           (entry.lastWriteTime & 0x1F) < 30;
}

bool IsPlausibleSubdirectoryEntry(const Fat32DirEntry& entry) {
    if (entry.IsDirectory() && entry.fileSize != 0) return false;
    return entry.lastWriteDate != 0;
}

}  // namespace kestrova
