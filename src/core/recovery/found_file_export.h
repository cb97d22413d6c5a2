// The recovered-file list as text for other programs: one JSON object or one CSV record per
// row, with the added columns (folder, long name, condition, modification time).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/found_file_index.h"

namespace kestrova {

// A JSON string literal (UTF-8, quotes and control characters escaped).
std::string JsonQuoted(std::u16string_view text);
// "2020-02-03T04:05:06Z" for Unix seconds.
std::string IsoUtcTime(std::int64_t unixSeconds);
// The row's modification time in ISO 8601, "" when it has none: NTFS's UTC with "Z"
// ("2020-02-03T04:05:06Z"); FAT's local time without a zone, as FAT stores it; exFAT's with
// its offset ("+02:00") where the entry's offset is valid, else as FAT's.
std::string ModifiedIsoTime(const RowView& file);
// The listed name for a data field: a FAT 8.3 name without the spaces that pad its fields
// ("?OTES.H  " is "?OTES.H").
std::u16string DataFieldName(const RowView& file);
// "87%", or "" when the condition is unknown.
std::u16string FormatConditionText(std::int8_t conditionPercent);

// Why the row's file may not restore as it was, as the export's reason field says it: a
// shortfall the scan saw ("runs end early"), a carved file's doubt ("carved: content not
// verified"), or for a row below 100% "possibly overwritten" or "unreadable"; empty when
// nothing is amiss.
std::string_view RowReasonText(const RowView& file);

// One row as a JSON object: row, name, size, sizeText, timeText, folder, longName, condition,
// modified (null where unknown), fileSystem, position, entryPosition, reason; then, only for a
// row of a rescued image whose data meets its unreadable areas, unreadable: [[start,end],...]
// as byte offsets in the file, each end exclusive; then id (rows/row_identity.h) and path
// (folder and long name joined).
std::string FoundFileJson(const RowView& file, std::size_t rowNumber);
// The rows shown (indices into files, numbered 1, 2, ... in that order) as a JSON array, one
// row per line; without shown, every row.
std::string FoundFilesJson(const FoundFileIndex& files, const std::vector<std::size_t>& shown);
std::string FoundFilesJson(const FoundFileIndex& files);

// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, with
// quotes doubled.
std::string CsvField(std::string_view text);
// The rows as CSV: a header line, then one record per row; lines end with LF, as text files
// here do (a field's own line breaks stay inside its quotes).
std::string FoundFilesCsv(const FoundFileIndex& files, const std::vector<std::size_t>& shown);
std::string FoundFilesCsv(const FoundFileIndex& files);

// The same texts handed to write in pieces of about 64 KiB, in order, so that a million rows are
// never one string in memory; shown null: every row.
using TextWriter = std::function<void(std::string_view)>;
void WriteFoundFilesJson(const FoundFileIndex& files, const std::vector<std::size_t>* shown, const TextWriter& write);
void WriteFoundFilesCsv(const FoundFileIndex& files, const std::vector<std::size_t>* shown, const TextWriter& write);

}  // namespace kestrova
