#include "fat32/fat32_long_name.h"

#include <algorithm>

namespace kestrova {

namespace {

constexpr std::size_t kCharsPerPart = 13;
constexpr std::uint8_t kLastPartFlag = 0x40;
constexpr std::uint8_t kOrdinalMask = 0x3F;
// Where the 13 UCS-2 characters of a part lie: 5 at offset 1, 6 at 14, 2 at 28.
constexpr std::array<std::size_t, kCharsPerPart> kCharOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

using Part = std::array<std::uint8_t, kFat32DirEntrySize>;

std::uint8_t Checksum(const Part& part) { return part[13]; }
bool IsDeletedPart(const Part& part) { return part[0] == Fat32DirEntry::kDeletedMark; }

// Appends the part's characters up to its terminator; true when the part ends the name (it
// holds the terminating 0x0000).
bool AppendPart(const Part& part, std::u16string& name) {
    ByteView bytes(part);
    for (std::size_t offset : kCharOffsets) {
        auto unit = static_cast<char16_t>(bytes.Le16(offset));
        if (unit == 0) return true;
        name += unit;
    }
    return false;
}

std::array<std::uint8_t, 11> ShortNameBytes(const Fat32DirEntry& entry, std::uint8_t firstByte) {
    std::array<std::uint8_t, 11> bytes{};
    std::copy(entry.baseName.begin(), entry.baseName.end(), bytes.begin());
    std::copy(entry.extension.begin(), entry.extension.end(), bytes.begin() + 8);
    bytes[0] = firstByte;
    return bytes;
}

// The first byte a short name made from this long name starts with, when the name starts with
// an ASCII character: leading spaces and periods are dropped, the rest is upper-cased, and a
// character that 8.3 names forbid becomes "_". Nothing for a non-ASCII first character, which
// the code page decides.
std::optional<std::uint8_t> ExpectedFirstByte(const std::u16string& longName) {
    std::size_t first = longName.find_first_not_of(u" .");
    if (first == std::u16string::npos || longName[first] >= 0x80) return std::nullopt;
    auto c = static_cast<std::uint8_t>(longName[first]);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
    if (c < 0x20 || std::u16string_view(u"\"*+,/:;<=>?[\\]|").find(longName[first]) != std::u16string_view::npos)
        return static_cast<std::uint8_t>('_');
    return c;
}

// The first byte of a deleted 8.3 name that makes its checksum match. The checksum step
// sum = ror(sum) + byte is a bijection of sum, so exactly one first byte matches any checksum:
// it is taken only where the long name allows it (its own first character upper-cased, or a
// code-page byte for a name starting with a non-ASCII character).
std::optional<std::uint8_t> DeletedFirstByte(const Fat32DirEntry& entry, const std::u16string& longName,
                                             std::uint8_t checksum) {
    if (auto expected = ExpectedFirstByte(longName)) {
        if (Fat32ShortNameChecksum(ShortNameBytes(entry, *expected)) == checksum) return expected;
        return std::nullopt;
    }
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        auto candidate = static_cast<std::uint8_t>(byte);
        if (candidate == Fat32DirEntry::kDeletedMark) continue;  // a first 0xE5 is stored as 0x05
        if (Fat32ShortNameChecksum(ShortNameBytes(entry, candidate)) == checksum) return candidate;
    }
    if (Fat32ShortNameChecksum(ShortNameBytes(entry, Fat32DirEntry::kEscapedE5)) == checksum)
        return Fat32DirEntry::kEscapedE5;
    if (Fat32ShortNameChecksum(ShortNameBytes(entry, '_')) == checksum) return static_cast<std::uint8_t>('_');
    return std::nullopt;
}

}  // namespace

std::uint8_t Fat32ShortNameChecksum(const std::array<std::uint8_t, 11>& shortName) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : shortName) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
    return sum;
}

void Fat32LongNameCollector::Add(ByteView entry) {
    if (!entry.Has(0, kFat32DirEntrySize)) return;
    Part part{};
    std::copy_n(entry.data(), kFat32DirEntrySize, part.begin());
    if (parts_.size() == kMaxParts) parts_.erase(parts_.begin());
    parts_.push_back(part);
}

std::optional<Fat32LongName> Fat32LongNameCollector::Take(const Fat32DirEntry& shortEntry) {
    std::optional<Fat32LongName> name = Assemble(shortEntry, parts_);
    parts_.clear();  // keeps its room for the next name
    return name;
}

std::optional<Fat32LongName> Fat32LongNameCollector::Assemble(const Fat32DirEntry& shortEntry,
                                                              const std::vector<Part>& parts) {
    if (parts.empty()) return std::nullopt;
    const std::uint8_t checksum = Checksum(parts.back());
    // From the part nearest the 8.3 entry outwards: same checksum, type 0 (offset 12), first
    // cluster 0 (offset 26); a live part's sequence number counts up from 1 and flags the last.
    Fat32LongName result;
    bool ended = false;
    std::size_t ordinal = 1;
    for (auto part = parts.rbegin(); part != parts.rend() && !ended; ++part, ++ordinal) {
        ByteView bytes(*part);
        if (Checksum(*part) != checksum || bytes.Le8(12) != 0 || bytes.Le16(26) != 0) break;
        bool lastFlagged = false;
        if (!IsDeletedPart(*part)) {
            if ((part->at(0) & kOrdinalMask) != ordinal) return std::nullopt;
            lastFlagged = (part->at(0) & kLastPartFlag) != 0;
        }
        ended = AppendPart(*part, result.name) || lastFlagged;
    }
    if (result.name.empty()) return std::nullopt;
    if (!shortEntry.IsDeleted()) {
        if (Fat32ShortNameChecksum(ShortNameBytes(shortEntry, shortEntry.baseName[0])) != checksum) return std::nullopt;
        result.firstNameByte = shortEntry.baseName[0];
        return result;
    }
    auto first = DeletedFirstByte(shortEntry, result.name, checksum);
    if (!first) return std::nullopt;
    result.firstNameByte = *first;
    return result;
}

}  // namespace kestrova
