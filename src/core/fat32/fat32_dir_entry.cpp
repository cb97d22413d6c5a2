/*
 * Decodes the fixed-size entries of a FAT directory, builds their short names and judges whether
 * bytes taken for an entry can be one. Decoding comes first, and the rest works on the decoded
 * fields without reading the volume. Names come in two forms, a listed one as stored and one that
 * honours the case flags. Of the two main tests, IsWellFormedEntry also takes long-name entries,
 * while CouldBeDeletedEntry checks cluster, size and clock against their limits.
 */
#include "fat32/fat32_dir_entry.h"

#include <algorithm>

#include "fat32/dos_date_time.h"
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
    // Too few bytes give a default entry, with no other sign of failure.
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
    // Text of spaces alone has no last character to keep and becomes empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

// The base name loses its padding but the extension keeps its own: "MAIN" with "C" gives "MAIN.C"
// followed by two spaces. The first byte is replaced before trimming because deletion overwrote
// the real character, and because a name that truly starts with 0xE5 is stored with an escape byte
// instead.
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
    // Deleted folders get no display name, so callers must handle the empty result; live folders
    // end in a backslash.
    if (entry.IsDeleted() && entry.IsDirectory()) return std::nullopt;
    std::string name = Fat32ShortName(entry);
    if (entry.IsDirectory()) name += '\\';
    std::u16string wide;
    wide.reserve(name.size());
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
    // signed: 0xE5 becomes 0x00E5, not 0xFFE5.
    for (char byte : name) wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return wide;
}

namespace {

// Appends bytes up to their trailing spaces (and up to a zero byte, which ends a name), widened,
// with A to Z in lower case when lowerCase is set.
void AppendNamePart(std::u16string& name, const std::uint8_t* bytes, std::size_t size, bool lowerCase) {
    // The zero byte is looked for before spaces are trimmed, so padding in front of it goes too
    // and bytes behind it never count.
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
    // Works on a copy, so the entry keeps its stored first byte. The two case flags act
    // separately: README.TXT with only the base flag set becomes readme.TXT.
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
    // An extension that starts with a zero byte comes out empty, and then no dot is added.
    if (!extension.empty()) name += u"." + extension;
    return name;
}

// Compares all eight base bytes, with the name padded by spaces, so "." does not match the entry
// "..". A name longer than the field is refused first, since only its first eight characters would
// be compared.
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
    // Space passes, because it pads short names, so a caller that needs a real first character
    // must test for it. Bytes from 0x7F up pass as well.
    if (byte < 0x20 || (byte >= 'a' && byte <= 'z')) return false;
    return std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(byte)) == std::string_view::npos;
}

}  // namespace

bool IsWellFormedEntry(const Fat32DirEntry& entry) {
    // Long-name entries must leave here: they hold name text where the tests below expect a date
    // and a short name.
    if (entry.attributes == Fat32DirEntry::kLongName) return entry.firstClusterLow == 0;
    // The top two attribute bits are reserved in FAT and must be clear.
    if ((entry.attributes & 0xC0) != 0 || !IsPlausibleSubdirectoryEntry(entry)) return false;
    RowTime time = DecodeDosDateTime(entry.LastWrite());
    if (time.month < 1 || time.month > 12 || time.day < 1) return false;
    std::uint8_t first = entry.baseName[0];
    // The escape byte is a control character that the character test would refuse, so it is
    // admitted by name.
    bool firstValid = first == Fat32DirEntry::kDeletedMark || first == Fat32DirEntry::kEscapedE5 ||
                      (first != ' ' && IsShortNameCharacter(first));
    if (!firstValid) return false;
    auto valid = [](std::uint8_t byte) { return IsShortNameCharacter(byte); };
    return std::all_of(entry.baseName.begin() + 1, entry.baseName.end(), valid) &&
           std::all_of(entry.extension.begin(), entry.extension.end(), valid);
}

// Leaves the first name byte and the deleted mark unchecked, so it does not itself establish that
// the entry is deleted.
bool CouldBeDeletedEntry(const Fat32DirEntry& entry, std::uint32_t clusterLimit, std::uint64_t volumeSize) {
    auto valid = [](std::uint8_t byte) { return IsShortNameCharacter(byte); };
    if (!std::all_of(entry.baseName.begin() + 1, entry.baseName.end(), valid) ||
        !std::all_of(entry.extension.begin(), entry.extension.end(), valid))
        return false;
    const std::uint32_t firstCluster = entry.FirstCluster();
    // Cluster 0 means no data and fits only an empty file. Otherwise the limit is exclusive: with
    // clusterLimit 100, clusters 2 to 99 pass.
    const bool clusterFits =
        firstCluster == 0 ? entry.fileSize == 0 : firstCluster >= kFirstDataCluster && firstCluster < clusterLimit;
    if (!clusterFits || entry.fileSize > volumeSize) return false;
    const RowTime time = DecodeDosDateTime(entry.LastWrite());
    // Seconds are stored halved, so 29 stands for 58 and passes, while 30 and 31 would be 60 and
    // 62.
    return time.month >= 1 && time.month <= 12 && time.day >= 1 && time.hour < 24 && time.minute < 60 &&
           (entry.lastWriteTime & 0x1F) < 30;
}

// Applies to files too: the size rule concerns folders, whose entries store size 0 in FAT, but a
// zero date refuses either.
bool IsPlausibleSubdirectoryEntry(const Fat32DirEntry& entry) {
    if (entry.IsDirectory() && entry.fileSize != 0) return false;
    return entry.lastWriteDate != 0;
}

}  // namespace kestrova
