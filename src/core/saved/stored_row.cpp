/*
 * Flattens a list row into the plain values of a StoredRow, rebuilds a row from them, and judges
 * whether a rebuilt row can belong to its volume. On the way out, the unreadable ranges and the
 * locator are packed into byte blobs. On the way back each value is checked, and a bad one ends
 * the work with a short reason as text. RowOfStored tests only what a row says by itself; offsets
 * are held against the volume's size in RowFitsVolume, so a row from a file needs both, in that
 * order.
 */
#include "saved/stored_row.h"

#include "base/bytes.h"

namespace kestrova {

namespace {

// The largest cluster and file record any of the readers accepts, and more: a previous record
// locator claiming larger ones was not written by a scan.
constexpr std::uint64_t kLargestCluster = std::uint64_t{2} << 20;
constexpr std::uint64_t kLargestRecord = std::uint64_t{64} << 10;

// Appends fields end to end with no tags or padding, so the bytes mean something only to a reader
// that asks for the same widths in the same order.
class FieldWriter {
public:
    void Le(std::uint64_t value, std::size_t width) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + width);
        StoreLe(bytes_, at, value, width);
    }
    // The count is of UTF-16 units, not bytes: "ab" takes 4 bytes of count and 4 of text.
    void Units(const std::u16string& text) {
        Le(text.size(), 4);
        for (char16_t unit : text) Le(unit, 2);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; any read past the end sets failed, and the whole blob must be read.
class FieldReader {
public:
    explicit FieldReader(ByteView bytes) : bytes_(bytes) {}
    // A read that does not fit gives 0, leaves the place where it was and marks the reader failed
    // for good, so callers may read all their fields and ask Whole() once at the end. Widths are
    // 1, 2, 4 or 8; another width would be read as 8 bytes.
    std::uint64_t Le(std::size_t width) {
        if (!bytes_.Has(at_, width)) {
            failed_ = true;
            return 0;
        }
        const std::uint64_t value = width == 1   ? bytes_.Le8(at_)
                                    : width == 2 ? bytes_.Le16(at_)
                                    : width == 4 ? bytes_.Le32(at_)
                                                 : bytes_.Le64(at_);
        at_ += width;
        return value;
    }
    // A count of items of itemBytes each that must still fit in the blob.
    std::uint64_t Count(std::size_t itemBytes) {
        const std::uint64_t count = Le(4);
        // Checked before a caller sizes a container by it, as four bytes can claim over four
        // billion items. With 20 bytes left and items of 16, 20 / 16 = 1, so a count of 2 fails.
        if (count > (bytes_.size() - std::min(at_, bytes_.size())) / itemBytes) failed_ = true;
        return failed_ ? 0 : count;
    }
    std::u16string Units() {
        std::u16string text(Count(2), u'\0');
        for (char16_t& unit : text) unit = static_cast<char16_t>(Le(2));
        return text;
    }
    // Bytes left over are refused as well as bytes lacking.
    bool Whole() const { return !failed_ && at_ == bytes_.size(); }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Packs the time into decimal digits, two for each part after the year: 2024-03-05 14:07:09
// becomes 20240305140709.
std::int64_t ShownTimeNumber(const RowTime& time) {
    std::int64_t number = time.year;
    for (int part : {time.month, time.day, time.hour, time.minute, time.second}) number = number * 100 + part;
    return number;
}

// Takes the digits apart from the right, undoing ShownTimeNumber. The bound on the whole number
// keeps the year within 0 to 9999 before it is narrowed; the parts are then checked one by one,
// with a second of 60 let through.
std::optional<RowTime> ShownTimeOf(std::int64_t number) {
    if (number < 0 || number > 99991231235959) return std::nullopt;
    RowTime time;
    time.second = static_cast<std::uint8_t>(number % 100);
    time.minute = static_cast<std::uint8_t>(number / 100 % 100);
    time.hour = static_cast<std::uint8_t>(number / 10000 % 100);
    time.day = static_cast<std::uint8_t>(number / 1000000 % 100);
    time.month = static_cast<std::uint8_t>(number / 100000000 % 100);
    time.year = static_cast<std::int32_t>(number / 10000000000);
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 || time.minute > 59 ||
        time.second > 60)
        return std::nullopt;
    time.valid = true;
    return time;
}

// Sets the kind and the blob together. A locator of none of these types leaves the kind as the
// caller set it and the blob empty, which is how a plain entry is stored. The order and widths
// here must stay in step with DecodeLocator, or files already written stop parsing.
void EncodeLocator(const RowLocator& locator, StoredRow& stored) {
    FieldWriter writer;
    if (const auto* stream = locator.As<NamedStreamLocator>()) {
        stored.locatorKind = StoredLocatorKind::NamedStream;
        writer.Units(stream->stream);
    } else if (const auto* assigned = locator.As<AssignedClustersLocator>()) {
        stored.locatorKind = StoredLocatorKind::AssignedClusters;
        writer.Le(assigned->orderGuessed ? 1 : 0, 1);
        writer.Le(assigned->uncertainBytes, 8);
        // The count goes before the extents because the reader sizes its list by it. Two extents
        // make a blob of 1 + 8 + 4 + 2 * 16 = 45 bytes.
        writer.Le(assigned->extents.size(), 4);
        for (const VolumeSpan& extent : assigned->extents) {
            writer.Le(extent.offset, 8);
            writer.Le(extent.length, 8);
        }
    } else if (const auto* previous = locator.As<PreviousRecordLocator>()) {
        stored.locatorKind = StoredLocatorKind::PreviousRecord;
        writer.Le(previous->clusterSize, 8);
        writer.Le(previous->recordSize, 8);
        writer.Le(previous->clusterZero, 8);
        writer.Le(previous->extensionRecords.size(), 4);
        for (std::uint64_t record : previous->extensionRecords) writer.Le(record, 8);
        writer.Units(previous->stream);
    } else if (const auto* carved = locator.As<CarvedExtentLocator>()) {
        stored.locatorKind = StoredLocatorKind::CarvedExtent;
        writer.Le(carved->start, 8);
        writer.Le(carved->length, 8);
        writer.Le(carved->verified ? 1 : 0, 1);
        writer.Le(carved->unchecked, 8);
    }
    stored.locator = writer.Take();
}

// An empty optional is a success: the row is a plain entry and needs no locator of its own.
Result<std::optional<LocatorDetail>, std::string> DecodeLocator(StoredLocatorKind kind, ByteView bytes) {
    FieldReader reader(bytes);
    std::optional<LocatorDetail> detail;
    switch (kind) {
        case StoredLocatorKind::Entry:
            break;
        case StoredLocatorKind::NamedStream:
            detail = NamedStreamLocator{reader.Units()};
            break;
        case StoredLocatorKind::AssignedClusters: {
            AssignedClustersLocator assigned;
            assigned.orderGuessed = reader.Le(1) != 0;
            assigned.uncertainBytes = reader.Le(8);
            assigned.extents.resize(reader.Count(16));
            for (VolumeSpan& extent : assigned.extents) {
                extent.offset = reader.Le(8);
                extent.length = reader.Le(8);
            }
            detail = std::move(assigned);
            break;
        }
        case StoredLocatorKind::PreviousRecord: {
            PreviousRecordLocator previous;
            previous.clusterSize = reader.Le(8);
            previous.recordSize = reader.Le(8);
            previous.clusterZero = reader.Le(8);
            previous.extensionRecords.resize(reader.Count(8));
            for (std::uint64_t& record : previous.extensionRecords) record = reader.Le(8);
            previous.stream = reader.Units();
            detail = std::move(previous);
            break;
        }
        case StoredLocatorKind::CarvedExtent: {
            CarvedExtentLocator carved;
            carved.start = reader.Le(8);
            carved.length = reader.Le(8);
            carved.verified = reader.Le(1) != 0;
            carved.unchecked = reader.Le(8);
            detail = carved;
            break;
        }
        default:
            return std::string("a locator of a kind no scan writes");
    }
    // One check serves all the kinds: a detail filled with zeros by failed reads is dropped here,
    // and a plain entry passes only with an empty blob.
    if (!reader.Whole()) return std::string("a locator whose bytes do not parse");
    return detail;
}

// Subtracts rather than adding offset and length, whose sum could wrap round to a small number. In
// a size of 1000, a length of 200 fits at offset 800 but not at 801.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return length <= size && offset <= size - length;
}

bool IsFatOrExfat(FileSystemKind kind) {
    return kind == FileSystemKind::Fat32 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat12 ||
           kind == FileSystemKind::ExFat;
}

// The locator's own places against the volume, and whether its file system makes it.
Result<void, std::string> LocatorFits(const RowView& file, std::uint64_t volumeSize) {
    const RowLocator locator = file.Locator();
    // The row's own file system stands for the volume's here: RowFitsVolume has already matched
    // the two for rows that are not carved.
    const bool ntfs = file.fileSystem == FileSystemKind::Ntfs;
    if (locator.As<NamedStreamLocator>() && !ntfs) return std::string("a named stream on a volume that is not NTFS");
    if (const auto* previous = locator.As<PreviousRecordLocator>()) {
        if (!ntfs) return std::string("a previous NTFS record on a volume that is not NTFS");
        // The record size is bounded before the loop below measures extension records with it.
        if (previous->clusterSize == 0 || previous->clusterSize > kLargestCluster || previous->recordSize == 0 ||
            previous->recordSize > kLargestRecord || previous->clusterZero >= volumeSize)
            return std::string("a previous record with a geometry no scan finds");
        for (std::uint64_t record : previous->extensionRecords)
            if (!Inside(record, previous->recordSize, volumeSize))
                return std::string("an extension record past the volume's end");
    }
    if (const auto* assigned = locator.As<AssignedClustersLocator>()) {
        if (!IsFatOrExfat(file.fileSystem)) return std::string("assigned clusters on a volume that is not FAT");
        for (const VolumeSpan& extent : assigned->extents)
            if (!Inside(extent.offset, extent.length, volumeSize)) return std::string("clusters past the volume's end");
    }
    // A carved row's size is its extent's length, so the two must agree, and the unchecked part
    // can't exceed the whole.
    if (const auto* carved = locator.As<CarvedExtentLocator>()) {
        if (!Inside(carved->start, carved->length, volumeSize) || carved->length != file.size ||
            carved->unchecked > carved->length)
            return std::string("carved bytes past the volume's end or of another size than the row's");
    }
    return {};
}

}  // namespace

// Overwrites every field it stores, so one StoredRow can serve for row after row, its strings
// reusing their memory.
void StoreRowInto(const RowView& file, StoredRow& stored) {
    stored.name.assign(file.name.view());
    stored.longName.assign(file.longName);
    stored.folder.assign(file.folder);
    stored.size = file.size;
    stored.position = file.position;
    stored.entryPosition = file.entryPosition;
    // Cleared first, or a row without a time would keep that of the row stored before it.
    stored.unixTime.reset();
    if (file.hasUnixTime) stored.unixTime = file.unixTime;
    stored.parentReference = file.parentReference;
    stored.shownTime.reset();
    if (file.time.valid) stored.shownTime = ShownTimeNumber(file.time);
    // Kept as a name rather than the enum's number; KindOfName turns it back.
    stored.fileSystem = FileSystemKindName(file.fileSystem);
    stored.conditionPercent = file.conditionPercent;
    stored.shortfall = static_cast<std::uint8_t>(file.shortfall);
    // No count is written: each range takes 16 bytes, so the blob's length tells how many there
    // are.
    FieldWriter ranges;
    for (const OffsetRange& range : file.Unreadable()) {
        ranges.Le(range.start, 8);
        ranges.Le(range.end, 8);
    }
    stored.unreadable = ranges.Take();
    // Must come before EncodeLocator, which leaves the kind alone for a plain entry; a reused
    // StoredRow would otherwise keep the last row's kind.
    stored.locatorKind = StoredLocatorKind::Entry;
    EncodeLocator(file.Locator(), stored);
}

StoredRow StoredRowOf(const RowView& file) {
    StoredRow stored;
    StoreRowInto(file, stored);
    return stored;
}

Result<FoundFile, std::string> RowOfStored(const StoredRow& stored) {
    FoundFile file;
    const auto kind = KindOfName(stored.fileSystem);
    if (!kind) return std::string("a file system no scan names");
    file.fileSystem = *kind;
    file.name = stored.name;
    file.longName = stored.longName;
    file.folder = stored.folder;
    file.size = stored.size;
    file.position = stored.position;
    file.entryPosition = stored.entryPosition;
    // The flag is kept apart from the value because 0 is itself a valid Unix time.
    file.hasUnixTime = stored.unixTime.has_value();
    file.unixTime = stored.unixTime.value_or(0);
    file.parentReference = stored.parentReference;
    if (stored.shownTime) {
        const auto time = ShownTimeOf(*stored.shownTime);
        if (!time) return std::string("a time no calendar has");
        file.time = *time;
    }
    if (stored.conditionPercent < -1 || stored.conditionPercent > 100) return std::string("a condition past 100%");
    file.conditionPercent = stored.conditionPercent;
    // Compared as a number before the cast, with InodeReused as the upper bound: a shortfall
    // numbered above it is refused until this bound is raised.
    if (stored.shortfall > static_cast<std::uint8_t>(RestoreShortfall::InodeReused))
        return std::string("a shortfall no scan writes");
    file.shortfall = static_cast<RestoreShortfall>(stored.shortfall);
    // Whole pairs only, so the loop below stays inside the blob: 48 bytes give 3 ranges, the last
    // read from bytes 32 to 47.
    if (stored.unreadable.size() % 16 != 0) return std::string("unreadable ranges whose bytes do not parse");
    std::vector<OffsetRange> ranges(stored.unreadable.size() / 16);
    const ByteView rangeBytes(stored.unreadable);
    for (std::size_t at = 0; at < ranges.size(); ++at)
        ranges[at] = {rangeBytes.Le64(at * 16), rangeBytes.Le64(at * 16 + 8)};
    file.extras.SetUnreadable(std::move(ranges));
    auto detail = DecodeLocator(stored.locatorKind, ByteView(stored.locator));
    if (!detail.ok()) return detail.error();
    if (*detail) file.extras.SetLocator(std::move(**detail));
    return file;
}

// Inverts FileSystemKindName by trying each value a byte can hold, so there is no second table of
// names to keep in step.
std::optional<FileSystemKind> KindOfName(std::string_view name) {
    if (name == "unknown") return std::nullopt;  // what FileSystemKindName calls every unused value
    // Counts in an int, since a byte would wrap from 0xff to 0 and the loop would not end.
    for (int value = 0; value <= 0xff; ++value) {
        const auto kind = static_cast<FileSystemKind>(value);
        if (name == FileSystemKindName(kind)) return kind;
    }
    return std::nullopt;
}

// Carved rows are excused from matching the volume's file system, but not from the checks on
// places that follow.
Result<void, std::string> RowFitsVolume(const RowView& file, std::uint64_t volumeSize, FileSystemKind volumeKind) {
    const bool carved = file.Locator().As<CarvedExtentLocator>() != nullptr;
    if (!carved && file.fileSystem != volumeKind) return std::string("a row of another file system than the volume's");
    // Negative positions are refused before the casts to unsigned. The comparison is strict, so a
    // volume size of 0 admits no row.
    if (file.position < 0 || file.entryPosition < 0 || static_cast<std::uint64_t>(file.position) >= volumeSize ||
        static_cast<std::uint64_t>(file.entryPosition) >= volumeSize)
        return std::string("an entry past the volume's end");
    // Ranges exclude their end: in a file of 4096 bytes, 0 to 4096 passes, while the empty 512 to
    // 512 is refused.
    for (const OffsetRange& range : file.Unreadable())
        if (range.start >= range.end || range.end > file.size) return std::string("unreadable ranges outside the file");
    return LocatorFits(file, volumeSize);
}

}  // namespace kestrova
