// A scan kept in a scan file (saved/scan_file.h) as the commands use it: saved while it runs,
// read back as the rows of a list, and the volume it names opened and compared with the one
// scanned before anything is restored from it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "recovery/operations.h"
#include "saved/scan_file.h"

namespace kestrova {

// The header a scan of spec starts its file with: the volume opened as the scan will open it,
// its head chosen and identified. The failure in the words a scan's would be.
Result<SavedScanHeader, ProblemWords> HeaderForScan(const CommandEnvironment::VolumeOpener& open,
                                                    const std::string& spec, const ScanOptions& options);

// A scan's sink that passes everything on to the sink it wraps and writes that sink's rows to
// a scan file as they come: a transaction every few thousand rows, and during a deep scan's
// free-space pass at least every couple of seconds, so a stop loses only the last moments.
class SavingScanSink final : public RowScanSink {
public:
    SavingScanSink(RowScanSink& inner, ScanFileWriter& writer) : inner_(inner), writer_(writer) {}
    // Going on with a saved scan: the rows it had closed (the file holds them already) come
    // first, then this scan's, and the closed offset never goes below closedBefore.
    SavingScanSink(RowScanSink& inner, ScanFileWriter& writer, std::vector<FoundFile> carried,
                   std::uint64_t closedBefore)
        : inner_(inner), writer_(writer), carried_(std::move(carried)), closedBefore_(closedBefore) {}

    void BeginListing() override;
    void AddRow(FoundFile file) override;
    void UpdateRows(const std::function<void(FoundFile&)>& update) override;
    void SetProgress(int position) override { inner_.SetProgress(position); }
    bool KeepGoing() override { return inner_.KeepGoing(); }
    void Report(const ReadProblem& problem) override { inner_.Report(problem); }
    void Note(VolumeNote note) override { inner_.Note(note); }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override;
    void ListedStarts(std::vector<std::uint64_t> starts) override { inner_.ListedStarts(std::move(starts)); }
    void ClosedBefore(std::uint64_t offset) override;
    const FoundFileIndex& Rows() const override { return inner_.Rows(); }

    // After the scan: the rows as they ended (folders and clusters known only then) and the
    // scan's state. The first write that failed, if one did; the scan went on without it.
    std::optional<ScanFileError> Finish(const ScanReport& report);

private:
    // Writes the rows not yet written; with force, also when there are only a few.
    void Flush(bool force);
    void Keep(Result<void, ScanFileError> done);

    RowScanSink& inner_;
    ScanFileWriter& writer_;
    std::vector<FoundFile> carried_;
    std::uint64_t closedBefore_ = 0;
    std::uint64_t closedWritten_ = 0;  // the closed offset the file holds
    bool rowsChanged_ = false;         // an update changed rows already written
    std::uint64_t bytesDone_ = 0, bytesTotal_ = 0;
    std::chrono::steady_clock::time_point flushedAt_ = std::chrono::steady_clock::now();
    std::optional<ScanFileError> failure_;
};

// Reads the scan file at path into rows (cleared first, and again on a failure).
Result<SavedScanHeader, ProblemWords> LoadScanFile(const std::string& path, FoundFileIndex& rows);

// The volume a saved scan names, opened through the boot sector copy its scan read, as it is now.
struct SavedVolume {
    OpenedVolume opened;
    VolumeIdentity now;
    IdentityChange change;
};
// Opens volumePath (the file's own, or the one the user names in its place) and compares it with
// the file's; every row must also lie inside the volume as it is now.
Result<SavedVolume, ProblemWords> OpenSavedVolume(const CommandEnvironment::VolumeOpener& open,
                                                  const std::string& volumePath, const SavedScanHeader& header,
                                                  const FoundFileIndex& rows);

}  // namespace kestrova
