#include "exfat/exfat_entry_set.h"

#include "fat32/dos_date_time.h"

namespace kestrova {

namespace {

// File entry (0x85)
constexpr std::size_t kSecondaryCountOffset = 1;
constexpr std::size_t kSetChecksumOffset = 2;
constexpr std::size_t kFileAttributesOffset = 4;
constexpr std::size_t kModifiedTimestampOffset = 12;
constexpr std::size_t kModified10msOffset = 21;
constexpr std::size_t kModifiedUtcOffsetOffset = 23;
// Stream Extension entry (0xC0)
constexpr std::size_t kSecondaryFlagsOffset = 1;
constexpr std::size_t kNameLengthOffset = 3;
constexpr std::size_t kValidDataLengthOffset = 8;
constexpr std::size_t kFirstClusterOffset = 20;
constexpr std::size_t kDataLengthOffset = 24;
// File Name entry (0xC1): 15 UTF-16 units from offset 2
constexpr std::size_t kFileNameOffset = 2;
// Allocation Bitmap entry (0x81)
constexpr std::size_t kBitmapFlagsOffset = 1;

constexpr std::uint8_t kMaxTenMilliseconds = 199;
constexpr std::uint8_t kUtcOffsetValid = 0x80;

// The name units of the File Name entries that follow the Stream Extension, cut to length.
std::u16string DecodeName(ByteView set, std::size_t length) {
    std::u16string name;
    name.reserve(length);
    for (std::size_t unit = 0; unit < length; ++unit) {
        const std::size_t entry = 2 + unit / kExfatNameUnitsPerEntry;
        const std::size_t offset = entry * kExfatEntrySize + kFileNameOffset + 2 * (unit % kExfatNameUnitsPerEntry);
        name += static_cast<char16_t>(set.Le16(offset));
    }
    return name;
}

ExfatEntrySetDecoding Problem(ExfatSetProblem problem) { return ExfatEntrySetDecoding{problem, {}}; }

}  // namespace

ExfatTimestamp DecodeExfatTimestamp(std::uint32_t timestamp, std::uint8_t tenMilliseconds, std::uint8_t utcOffset) {
    // The timestamp keeps the FAT directory entry's date and time layout, date in the high half.
    const DosDateTime stamp{static_cast<std::uint16_t>(timestamp >> 16),
                            static_cast<std::uint16_t>(timestamp & 0xFFFF)};
    ExfatTimestamp decoded;
    decoded.local = DecodeDosDateTime(stamp);
    // The 10 ms field refines the two-second count by up to 1.99 s; a value above 199 is none.
    const int extraSecond = tenMilliseconds <= kMaxTenMilliseconds ? tenMilliseconds / 100 : 0;
    decoded.local.second = static_cast<std::uint8_t>(decoded.local.second + extraSecond);
    if ((utcOffset & kUtcOffsetValid) == 0) return decoded;
    // Bits 6-0: a two's-complement count of 15-minute steps, -64 (-16 h) to 63 (+15:45).
    int steps = utcOffset & 0x7F;
    if (steps >= 0x40) steps -= 0x80;
    decoded.utcOffsetMinutes = static_cast<std::int16_t>(steps * 15);
    if (std::optional<std::int64_t> localSeconds = DosUnixTime(stamp))
        decoded.utcUnixTime = *localSeconds + extraSecond - std::int64_t{*decoded.utcOffsetMinutes} * 60;
    return decoded;
}

std::uint16_t ExfatSetChecksum(ByteView set, bool restoreInUse) {
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == kSetChecksumOffset || i == kSetChecksumOffset + 1) continue;  // the checksum itself
        std::uint8_t byte = set.Le8(i);
        if (restoreInUse && i % kExfatEntrySize == 0) byte |= ExfatEntryType::kInUse;
        checksum = static_cast<std::uint16_t>(((checksum & 1) != 0 ? 0x8000 : 0) + (checksum >> 1) + byte);
    }
    return checksum;
}

ExfatEntrySetDecoding DecodeExfatEntrySet(ByteView entries) {
    const std::uint8_t type = entries.Le8(0);
    if (!entries.Has(0, kExfatEntrySize) ||
        (type & ~ExfatEntryType::kInUse) != (ExfatEntryType::kFile & ~ExfatEntryType::kInUse))
        return Problem(ExfatSetProblem::NotAFileEntry);
    const bool deleted = (type & ExfatEntryType::kInUse) == 0;
    const std::uint8_t inUse = deleted ? 0 : ExfatEntryType::kInUse;
    // Every secondary of a set shares the File entry's in-use state: a deleted set whose
    // entries were partly taken by a new set is no longer this set.
    auto typeIs = [&](std::size_t entry, std::uint8_t liveType) {
        return entries.Le8(entry * kExfatEntrySize) == ((liveType & ~ExfatEntryType::kInUse) | inUse);
    };

    const std::uint8_t secondaryCount = entries.Le8(kSecondaryCountOffset);
    if (secondaryCount < kExfatMinSecondaryCount || secondaryCount > kExfatMaxSecondaryCount)
        return Problem(ExfatSetProblem::SecondaryCountOutOfRange);
    const std::size_t setSize = (std::size_t{secondaryCount} + 1) * kExfatEntrySize;
    if (!entries.Has(0, setSize)) return Problem(ExfatSetProblem::SetPastEnd);
    if (!typeIs(1, ExfatEntryType::kStreamExtension)) return Problem(ExfatSetProblem::NoStreamExtension);

    ByteView stream = entries.Sub(kExfatEntrySize, kExfatEntrySize);
    const std::uint8_t nameLength = stream.Le8(kNameLengthOffset);
    if (nameLength == 0) return Problem(ExfatSetProblem::BadNameLength);
    const std::size_t nameEntries = (nameLength + kExfatNameUnitsPerEntry - 1) / kExfatNameUnitsPerEntry;
    // The name must lie inside the set: the Stream Extension is the first secondary.
    if (nameEntries > std::size_t{secondaryCount} - 1) return Problem(ExfatSetProblem::NameLongerThanEntries);
    for (std::size_t entry = 2; entry < 2 + nameEntries; ++entry)
        if (!typeIs(entry, ExfatEntryType::kFileName)) return Problem(ExfatSetProblem::NameEntryMissing);

    ByteView set = entries.Sub(0, setSize);
    if (ExfatSetChecksum(set, deleted) != set.Le16(kSetChecksumOffset))
        return Problem(ExfatSetProblem::ChecksumMismatch);

    ExfatEntrySetDecoding decoding;
    ExfatEntrySet& decoded = decoding.set;
    decoded.deleted = deleted;
    decoded.secondaryCount = secondaryCount;
    decoded.setChecksum = set.Le16(kSetChecksumOffset);
    decoded.attributes = set.Le16(kFileAttributesOffset);
    decoded.modified = DecodeExfatTimestamp(set.Le32(kModifiedTimestampOffset), set.Le8(kModified10msOffset),
                                            set.Le8(kModifiedUtcOffsetOffset));
    decoded.secondaryFlags = stream.Le8(kSecondaryFlagsOffset);
    decoded.nameLength = nameLength;
    decoded.validDataLength = stream.Le64(kValidDataLengthOffset);
    decoded.firstCluster = stream.Le32(kFirstClusterOffset);
    decoded.dataLength = stream.Le64(kDataLengthOffset);
    decoded.name = DecodeName(set, nameLength);
    return decoding;
}

ExfatBitmapEntry DecodeExfatBitmapEntry(ByteView entry) {
    ExfatBitmapEntry bitmap;
    if (!entry.Has(0, kExfatEntrySize)) return bitmap;
    bitmap.flags = entry.Le8(kBitmapFlagsOffset);
    bitmap.firstCluster = entry.Le32(kFirstClusterOffset);
    bitmap.dataLength = entry.Le64(kDataLengthOffset);
    return bitmap;
}

std::optional<ExfatDirectoryItem> ExfatDirectoryReader::Next() {
    while (!ended_ && directory_.Has(offset_, kExfatEntrySize)) {
        const std::uint8_t type = directory_.Le8(offset_);
        ExfatDirectoryItem item;
        item.offset = offset_;
        if (type == ExfatEntryType::kEndOfDirectory) {
            ended_ = true;
        } else if ((type & ~ExfatEntryType::kInUse) == (ExfatEntryType::kFile & ~ExfatEntryType::kInUse)) {
            item.decoding = DecodeExfatEntrySet(directory_.From(offset_));
            item.kind = item.decoding.ok() ? ExfatDirectoryItem::Kind::FileSet : ExfatDirectoryItem::Kind::BrokenSet;
            offset_ += item.decoding.ok() ? item.decoding.set.entryCount() * kExfatEntrySize : kExfatEntrySize;
            return item;
        } else if (type == ExfatEntryType::kAllocationBitmap) {
            item.kind = ExfatDirectoryItem::Kind::AllocationBitmap;
            item.bitmap = DecodeExfatBitmapEntry(directory_.Sub(offset_, kExfatEntrySize));
            offset_ += kExfatEntrySize;
            return item;
        } else {
            // Up-case table (0x82), volume label (0x83), volume GUID and padding entries, unused
            // entries and secondaries outside a set: nothing to list.
            offset_ += kExfatEntrySize;
        }
    }
    return std::nullopt;
}

}  // namespace kestrova
