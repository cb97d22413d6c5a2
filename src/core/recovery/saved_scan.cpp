#include "recovery/saved_scan.h"

#include "host/messages.h"
#include "recovery/file_system_dispatch.h"
#include "saved/stored_row.h"

namespace kestrova {

namespace {

// Rows a transaction takes, and the longest a deep scan's pass goes without one.
constexpr std::size_t kRowsPerTransaction = 4096;
constexpr auto kLongestWithoutWrite = std::chrono::seconds(2);
// ... and the most of a carve's closed stretch it leaves unsaved between two times.
constexpr std::uint64_t kClosedBytesPerWrite = std::uint64_t{16} << 20;

FileSystemKind KindOfHead(ByteView head) {
    const ScanReader choice = ReaderForHead(head);
    return choice.reader ? choice.reader->Kind() : FileSystemKind::None;
}

SavedScanState StateOf(const ScanReport& report) {
    if (!report.listed || report.failure) return SavedScanState::Failed;
    switch (report.outcome) {
        case ReadOutcome::Done:
            return SavedScanState::Done;
        case ReadOutcome::Cancelled:
            return SavedScanState::Cancelled;
        case ReadOutcome::Failed:
            break;
    }
    return SavedScanState::Failed;
}

Result<VolumeIdentity, ProblemWords> IdentityOf(OpenedVolume& opened, const std::string& spec) {
    auto identity = IdentifyVolume(*opened.volume, spec, KindOfHead(opened.bootSector), opened.bootSector,
                                   static_cast<int>(opened.bootSectorCopy), opened.bootSectorOffset);
    if (!identity.ok()) return ProblemWords{identity.error().code, MessageForm::Product, messages::kCantReadBootSector};
    return std::move(identity).value();
}

}  // namespace

Result<SavedScanHeader, ProblemWords> HeaderForScan(const CommandEnvironment::VolumeOpener& open,
                                                    const std::string& spec, const ScanOptions& options) {
    auto opened = OpenVolumeSpec(open, spec);
    if (!opened.ok()) return opened.error();
    auto identity = IdentityOf(*opened, spec);
    if (!identity.ok()) return identity.error();
    SavedScanHeader header;
    header.volume = std::move(identity).value();
    header.depth = options.depth;
    header.filter = options.filter;
    return header;
}

void SavingScanSink::BeginListing() {
    inner_.BeginListing();
    for (FoundFile& file : carried_) inner_.AddRow(std::move(file));
    carried_.clear();
    // The sink cleared its rows for this listing: so is the file.
    const FoundFileIndex& rows = Rows();
    if (rows.size() < writer_.rowsWritten())
        Keep(writer_.ReplaceRows([&rows](std::size_t at) -> RowView { return rows[at]; }, rows.size()));
}

void SavingScanSink::AddRow(FoundFile file) {
    inner_.AddRow(std::move(file));
    // A scan that lists its rows within seconds (nearly every plain scan) writes them once, at
    // its end, where their folders are known; a longer one every couple of seconds.
    if (Rows().size() - writer_.rowsWritten() >= kRowsPerTransaction &&
        std::chrono::steady_clock::now() - flushedAt_ >= kLongestWithoutWrite)
        Flush(false);
}

void SavingScanSink::UpdateRows(const std::function<void(FoundFile&)>& update) {
    inner_.UpdateRows(update);
    rowsChanged_ = true;
}

void SavingScanSink::FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    inner_.FreeSpaceRead(extent, bytesDone, bytesTotal);
    bytesDone_ = bytesDone;
    bytesTotal_ = bytesTotal;
    if (std::chrono::steady_clock::now() - flushedAt_ >= kLongestWithoutWrite) Flush(true);
}

void SavingScanSink::ClosedBefore(std::uint64_t offset) {
    inner_.ClosedBefore(offset);
    closedBefore_ = std::max(closedBefore_, offset);
    if (closedBefore_ - closedWritten_ >= kClosedBytesPerWrite) Flush(true);
}

void SavingScanSink::Flush(bool force) {
    flushedAt_ = std::chrono::steady_clock::now();
    if (failure_) return;
    const FoundFileIndex& rows = Rows();
    const RowAt row = [&rows](std::size_t at) -> RowView { return rows[at]; };
    // Rows the scan changed after they were written are written again whole at its end; until
    // then the file holds them as they were listed.
    if (rows.size() > writer_.rowsWritten() && (force || rows.size() - writer_.rowsWritten() >= kRowsPerTransaction))
        Keep(writer_.AppendRows(row, writer_.rowsWritten(), rows.size()));
    // The closed offset only after the rows before it: a stop between the two loses a little
    // progress, never a row.
    if (bytesTotal_ > 0 && !failure_) {
        Keep(writer_.SetProgress(closedBefore_, bytesDone_, bytesTotal_));
        closedWritten_ = closedBefore_;
    }
}

void SavingScanSink::Keep(Result<void, ScanFileError> done) {
    if (!done.ok() && !failure_) failure_ = done.error();
}

std::optional<ScanFileError> SavingScanSink::Finish(const ScanReport& report) {
    const FoundFileIndex& rows = Rows();
    const RowAt row = [&rows](std::size_t at) -> RowView { return rows[at]; };
    if (!failure_) {
        if (rowsChanged_ || rows.size() < writer_.rowsWritten())
            Keep(writer_.ReplaceRows(row, rows.size()));
        else
            Keep(writer_.AppendRows(row, writer_.rowsWritten(), rows.size()));
    }
    const SavedScanState state = StateOf(report);
    if (!failure_ && bytesTotal_ > 0) {
        const bool whole = state == SavedScanState::Done;
        Keep(writer_.SetProgress(whole ? writer_.volumeSize() : closedBefore_, whole ? bytesTotal_ : bytesDone_,
                                 bytesTotal_));
    }
    if (!failure_) Keep(writer_.Finish(state));
    return failure_;
}

Result<SavedScanHeader, ProblemWords> LoadScanFile(const std::string& path, FoundFileIndex& rows) {
    rows.Clear();
    auto header = ReadScanFile(path, [&rows](FoundFile file) { rows.Add(std::move(file)); });
    if (!header.ok()) {
        rows.Clear();
        return ScanFileWords(header.error());
    }
    return std::move(header).value();
}

Result<SavedVolume, ProblemWords> OpenSavedVolume(const CommandEnvironment::VolumeOpener& open,
                                                  const std::string& volumePath, const SavedScanHeader& header,
                                                  const FoundFileIndex& rows) {
    const HeadCopy through{static_cast<BootSectorCopy>(header.volume.headCopy), header.volume.headOffset};
    auto opened = OpenVolumeSpec(open, volumePath, through);
    if (!opened.ok()) return opened.error();
    auto now = IdentityOf(*opened, volumePath);
    if (!now.ok()) return now.error();
    SavedVolume saved{std::move(opened).value(), std::move(now).value(), {}};
    saved.change = CompareIdentity(header.volume, saved.now);
    // With the size changed and the change allowed, the rows must still lie inside the volume.
    for (std::size_t at = 0; at < rows.size(); ++at)
        if (auto fits = RowFitsVolume(rows[at], saved.now.size, header.volume.kind); !fits.ok()) {
            ScanFileError error;
            error.fault = ScanFileFault::BadContents;
            error.detail = "row " + std::to_string(at + 1) + ": " + fits.error();
            return ScanFileWords(error);
        }
    return saved;
}

}  // namespace kestrova
