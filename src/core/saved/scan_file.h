// The scan file: one SQLite database that keeps a scan (the volume's identity, the scan's kind
// and options, its rows and folders, and how far a deep scan got) so that it is listed and
// restored from again without scanning, and a stopped deep scan goes on. It is known by its
// SQLite header and application_id, never by its name, and read as untrusted input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "rows/file_system_reader.h"
#include "rows/row_view.h"
#include "saved/scan_file_error.h"
#include "saved/sqlite_handle.h"
#include "saved/volume_identity.h"

namespace kestrova {

// The schema this build writes and the newest it reads: a later build that changes the tables
// raises it, and this one then refuses its files rather than misreading them.
inline constexpr std::int64_t kScanFileVersion = 1;
// "Ksc1" as SQLite's application_id: what marks a database as a scan file.
inline constexpr std::int64_t kScanFileApplicationId = 0x4b736331;

enum class SavedScanState : std::uint8_t {
    Running,    // still being written, or stopped without an end (power lost, killed)
    Done,       // the scan ran to its end
    Cancelled,  // the user stopped it
    Failed,     // a problem ended it
};

struct SavedScanHeader {
    VolumeIdentity volume;
    ScanDepth depth = ScanDepth::Normal;
    std::u16string filter;  // the Find text the reader compared names with
    SavedScanState state = SavedScanState::Running;
    // A deep scan: the volume offset before which every carving candidate and orphaned-folder
    // run was closed, so that a scan going on from there finds nothing twice and misses nothing;
    // and the free-space bytes passed of those to pass, for "stopped at 41%".
    std::uint64_t closedBefore = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::int64_t savedAt = 0;  // Unix seconds of the last write
};

// The rows a writer is given, by their place in the list (the session's index, a test's vector).
using RowAt = std::function<RowView(std::size_t)>;

// Whether the file at path begins as a scan file does: SQLite's header and this program's
// application_id. Says nothing of the rest; ReadScanFile checks it all.
bool LooksLikeScanFile(const std::string& path);

// Reads a scan file whole, read-only: its pages checked first, then its schema version, then
// every row (its fields, its locator, and that it lies inside the volume the file names), each
// given to add in list order. On a failure the rows given so far are not the scan: drop them.
Result<SavedScanHeader, ScanFileError> ReadScanFile(const std::string& path, const std::function<void(FoundFile)>& add);
// Only the header, for a list of saved scans or the offer to go on.
Result<SavedScanHeader, ScanFileError> ReadScanFileHeader(const std::string& path);

// Writes a scan file as the scan goes: rows are appended in transactions, and what is known
// only at the end (folders, assigned clusters) is written over them then.
class ScanFileWriter {
public:
    // Makes a new scan file at path (which must not exist yet).
    static Result<ScanFileWriter, ScanFileError> Create(const std::string& path, const SavedScanHeader& header);
    // Opens a scan file to go on writing it (a resumed deep scan).
    static Result<ScanFileWriter, ScanFileError> Reopen(const std::string& path);

    // Rows [from, to) in one transaction, numbered by their place in the list.
    Result<void, ScanFileError> AppendRows(const RowAt& row, std::size_t from, std::size_t to);
    // Rows [0, count), in place of those written.
    Result<void, ScanFileError> ReplaceRows(const RowAt& row, std::size_t count);
    Result<void, ScanFileError> SetProgress(std::uint64_t closedBefore, std::uint64_t bytesDone,
                                            std::uint64_t bytesTotal);
    // The scan's end: its state, and the file made one file again (no write-ahead log beside it).
    Result<void, ScanFileError> Finish(SavedScanState state);
    std::size_t rowsWritten() const { return rowsWritten_; }
    std::uint64_t volumeSize() const { return volumeSize_; }

private:
    explicit ScanFileWriter(SqliteDatabase database) : database_(std::move(database)) {}
    Result<void, ScanFileError> InsertRows(const RowAt& row, std::size_t from, std::size_t to);
    Result<std::int64_t, ScanFileError> FolderId(const std::u16string& folder);

    SqliteDatabase database_;
    std::unordered_map<std::u16string, std::int64_t> folders_;
    std::size_t rowsWritten_ = 0;
    std::uint64_t volumeSize_ = 0;
};

}  // namespace kestrova
