// The one place that knows both a listed row and a scan file's record of it. The store reads and
// writes StoredRow only, so a change of the row's shape in memory changes these two functions
// and nothing of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "rows/found_file.h"
#include "rows/row_view.h"

namespace kestrova {

// How a row's file is found again, as the file names it; the numbers are the file's and never
// change meaning.
enum class StoredLocatorKind : std::uint8_t {
    Entry = 0,             // the row's own directory entry or MFT record at entryPosition
    NamedStream = 1,       // a named $DATA stream of that record
    AssignedClusters = 2,  // clusters given to a deleted FAT/exFAT file after the walk
    PreviousRecord = 3,    // a record of a file system a reformat replaced
    CarvedExtent = 4,      // bytes recognised by their contents
};

// One row as the file holds it: every field the JSON export has or is made from, and the
// locator the restore needs, encoded.
struct StoredRow {
    std::u16string name;
    std::u16string longName;
    std::u16string folder;  // the store keeps it in its folder table
    std::uint64_t size = 0;
    std::int64_t position = 0;
    std::int64_t entryPosition = 0;
    std::optional<std::int64_t> unixTime;  // none without a modification time
    std::uint64_t parentReference = 0;
    // The local time the scan showed, as the number YYYYMMDDhhmmss; none when it had none.
    std::optional<std::int64_t> shownTime;
    std::string fileSystem;  // FileSystemKindName's text ("NTFS", "FAT32")
    std::int8_t conditionPercent = -1;
    std::uint8_t shortfall = 0;
    std::vector<std::uint8_t> unreadable;  // pairs of little-endian 64-bit start and end
    StoredLocatorKind locatorKind = StoredLocatorKind::Entry;
    std::vector<std::uint8_t> locator;  // the kind's fields, little-endian (stored_row.cpp)
};

StoredRow StoredRowOf(const RowView& file);
// The same into a record already made, whose strings keep their room: a million rows written
// one after the other allocate for their names once.
void StoreRowInto(const RowView& file, StoredRow& stored);
// The row a record stands for; a record no scan writes (an unknown kind, a locator whose bytes do
// not parse exactly, a time out of range) comes back as what is wrong with it.
Result<FoundFile, std::string> RowOfStored(const StoredRow& stored);

// The file system of FileSystemKindName's text; nothing for a text no kind has.
std::optional<FileSystemKind> KindOfName(std::string_view name);

// Whether a row read back from a file can be restored from a volume of volumeSize bytes holding
// volumeKind: its entry, data and locator lie inside the volume, and the locator is of a kind
// that file system makes (a FAT row never names an NTFS stream). The problem in words of the
// file, otherwise.
Result<void, std::string> RowFitsVolume(const RowView& file, std::uint64_t volumeSize, FileSystemKind volumeKind);

}  // namespace kestrova
