// One row of the recovered-file list: what the readers list and the session keeps, with the
// place its file lies so that two rows with the same name each restore their own file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/local_time.h"
#include "rows/file_system_kind.h"
#include "rows/restore_shortfall.h"
#include "rows/row_locator.h"
#include "rows/row_text.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {

// A row's time: the local time its scan converted, or none (valid false).
using RowTime = LocalTime;

// A row's unreadable ranges, kept behind one pointer: nearly every row has none, and a million
// rows then pay 8 bytes each rather than an empty vector's 24.
class RowRanges {
public:
    RowRanges() = default;
    RowRanges(std::vector<OffsetRange> ranges)  // NOLINT(google-explicit-constructor)
        : ranges_(ranges.empty() ? nullptr : std::make_unique<std::vector<OffsetRange>>(std::move(ranges))) {}
    RowRanges(const RowRanges& other) : ranges_(Copy(other)) {}
    RowRanges& operator=(const RowRanges& other) {
        if (this != &other) ranges_ = Copy(other);
        return *this;
    }
    RowRanges(RowRanges&&) noexcept = default;
    RowRanges& operator=(RowRanges&&) noexcept = default;

    bool empty() const { return ranges_ == nullptr; }
    const std::vector<OffsetRange>& ranges() const {
        static const std::vector<OffsetRange> kNone;
        return ranges_ ? *ranges_ : kNone;
    }

private:
    static std::unique_ptr<std::vector<OffsetRange>> Copy(const RowRanges& other) {
        return other.ranges_ ? std::make_unique<std::vector<OffsetRange>>(*other.ranges_) : nullptr;
    }

    std::unique_ptr<std::vector<OffsetRange>> ranges_;
};

struct FoundFile {
    RowText name;  // the listed name, exactly as column 0 shows it
    // FAT: the long name, or for an entry without one its 8.3 name as Windows shows it ("?otes.h");
    // empty on NTFS and exFAT, whose listed name is the whole name.
    std::u16string longName;
    std::u16string folder;  // the folder the file was in, "" when not known
    std::uint64_t size = 0;
    // The position that the scan stores for the name: NTFS the record's byte offset, FAT the
    // byte position of the directory cluster (or FAT12/16 root region) in which the entry was met,
    // exFAT that of the cluster holding the set's File entry.
    std::int64_t position = 0;
    // The exact place of the file's record or entry: NTFS the record offset again, FAT the
    // byte position of the 32-byte directory entry itself, exFAT that of the set's File entry.
    std::int64_t entryPosition = 0;
    // Modification time as Unix seconds, for restores that keep it; valid with hasUnixTime.
    std::int64_t unixTime = 0;
    // How the file's bytes are found again: the entry or record at entryPosition, or one of the
    // rarer kinds (a named stream, assigned clusters, a previous file system's record, a carved
    // extent) behind one pointer.
    RowLocator locator;
    // The file's bytes (offsets in the file) that lie where a rescued image holds zeros for
    // sectors its disk could not give; empty on any other volume.
    RowRanges unreadable;
    // The small fields share the last word: a million rows are a million of these.
    RowTime time;
    FileSystemKind fileSystem = FileSystemKind::Ntfs;
    bool hasUnixTime = false;
    // The share of the file's data still free on the volume and readable, -1 unknown.
    std::int8_t conditionPercent = -1;
    RestoreShortfall shortfall = RestoreShortfall::None;
};

}  // namespace kestrova
