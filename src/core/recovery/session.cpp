/*
 * Runs the window's scan and restore commands and keeps the state of the list between them. A scan
 * first fills the scanning fields; when the reader starts listing, SessionScanSink calls
 * BeginListing, which moves them into the listed fields and clears the old rows, so a scan that
 * fails earlier leaves the previous list in place. EndScan then records the head copy and whether
 * the scan ran to its end. Restores depend on that state: with a listed volume they read it,
 * through the same head copy, whatever disk is selected by then.
 */
#include "recovery/session.h"

#include <algorithm>
#include <chrono>

#include "base/format_text.h"
#include "base/text.h"
#include "host/messages.h"
#include "host/volume_refusal.h"
#include "host/window_progress.h"
#include "recovery/carving_pass.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"
#include "recovery/saved_scan.h"
#include "recovery/uncertain_bytes.h"

namespace kestrova {

// A scan's rows go to the session's list and index, its progress, pumps and problems to the
// window through the host.
class SessionScanSink final : public RowScanSink {
public:
    explicit SessionScanSink(RecoverySession& session) : session_(session) {}
    ~SessionScanSink() override { EndProgress(); }
    SessionScanSink(const SessionScanSink&) = delete;
    SessionScanSink& operator=(const SessionScanSink&) = delete;

    void BeginListing() override {
        // A repeated call during one scan must change nothing: listing again would drop the rows
        // found so far and replace the listed volume with the scanning one, already emptied.
        if (progress_) return;
        progress_ = std::make_unique<CommandEnvironment::ProgressScope>(session_);
        session_.BeginListing();
        listing_ = true;
    }
    void AddRow(FoundFile file) override { session_.ListFile(std::move(file)); }
    void Note(VolumeNote note) override { session_.NoteVolume(note); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override {
        FoundFileIndex& rows = session_.foundFiles();
        rows.UpdateEach(update);
        if (!rows.empty()) session_.host().FoundFilesUpdated();
    }
    void SetProgress(int position) override { session_.host().SetProgressPos(position); }
    bool KeepGoing() override {
        ShowScanDetail();
        // Messages are pumped before the flag is read, so a Cancel that the pump delivers stops
        // the scan at this call, not at the next.
        session_.host().PumpMessages();
        return session_.IsProcessing();
    }
    void Report(const ReadProblem& problem) override { ShowProblem(session_.host(), problem); }
    void FreeSpaceRead(const FreeExtent& extent, std::uint64_t bytesDone, std::uint64_t bytesTotal) override {
        (void)extent;
        detail_.SetDeepPass(bytesDone, bytesTotal);
        ShowScanDetail();
    }
    const FoundFileIndex& Rows() const override { return session_.foundFiles(); }

    bool listing() const { return listing_; }
    // The progress dialog goes before the count message is shown.
    void EndProgress() { progress_.reset(); }

private:
    // "Scanning /dev/sdb1 - 12,345 files found" under the dialog's own text.
    void ShowScanDetail() {
        if (!listing_) return;
        if (auto line = detail_.Next(session_.listedVolume(), session_.foundFiles().size()))
            session_.host().SetProgressDetail(*line);
    }

    RecoverySession& session_;
    std::unique_ptr<CommandEnvironment::ProgressScope> progress_;
    bool listing_ = false;
    ScanDetailLine detail_;
};

namespace {

using namespace messages;

// A restore of a large file: the progress dialog follows the bytes written ("Restoring
// report.docx - 40%"), and the pump lets Cancel in.
WindowProgressRules RestoreProgressRules(std::u16string name) {
    WindowProgressRules rules;
    rules.position = [](std::uint64_t written, std::uint64_t total) {
        // Dividing by total / 100 + 1 avoids overflow in written * 100 and a zero divisor for
        // totals under 100. It rounds down: at 500 of 1000 bytes the divisor is 11 and the
        // position 45. The result stays below 100 until written reaches total; a total of 0 counts
        // as finished.
        return total == 0 || written >= total ? 100 : static_cast<int>(written / (total / 100 + 1));
    };
    rules.detail = [name = std::move(name)](int percent) {
        return u"Restoring " + name + u" - " + Widen(std::to_string(percent)) + u"%";
    };
    rules.amount = true;
    return rules;
}

CommandOutcome OutcomeOf(ReadOutcome outcome) {
    switch (outcome) {
        case ReadOutcome::Done:
            return CommandOutcome::Done;
        case ReadOutcome::Cancelled:
            return CommandOutcome::Cancelled;
        case ReadOutcome::Failed:
            break;
    }
    return CommandOutcome::Failed;
}

}  // namespace

RecoverySession::RecoverySession(RecoveryHost& host) : CommandEnvironment(host) {}

void RecoverySession::Report(int errorCode, std::u16string_view text) {
    host().ShowLastError(errorCode);
    host().ShowMessage(MessageForm::Product, std::u16string(text));
}

// The moved-from members are cleared because a move leaves them in an unspecified state, and the
// depth goes back to Normal so that a later listing doesn't inherit Deep. The listing counts as
// not ended until EndScan or ListSavedRows sets the flag.
void RecoverySession::BeginListing() {
    listedVolume_ = std::move(scanningVolume_);
    scanningVolume_.clear();
    listedNotes_ = std::move(scanningNotes_);
    scanningNotes_.clear();
    listedDepth_ = scanningDepth_;
    scanningDepth_ = ScanDepth::Normal;
    listingEnded_ = false;
    foundFiles_.Clear();
    host().ClearFoundFiles();
}

// Follows the path of a live scan: the scanning fields are filled, then BeginListing moves them
// over. The ended flag must be set after that call, which resets it. rows must not be the
// session's own index, since BeginListing clears that before the loop copies from it.
void RecoverySession::ListSavedRows(const std::string& volumePath, HeadCopy head, ScanDepth depth, bool ended,
                                    const FoundFileIndex& rows) {
    scanningVolume_ = volumePath;
    scanningNotes_.clear();
    scanningDepth_ = depth;
    BeginListing();
    for (const RowView& file : rows) ListFile(file.Copy());
    listedHead_ = head;
    listingEnded_ = ended;
    ShowCountMessage(!ended);
}

// The row enters the index first and the host is given the stored entry, so the window receives
// rows in index order.
void RecoverySession::ListFile(FoundFile file) {
    foundFiles_.Add(std::move(file));
    host().AddFoundFile(foundFiles_[foundFiles_.size() - 1]);
}

void RecoverySession::NoteVolume(VolumeNote note) {
    std::u16string text = NoteText(note);
    host().ShowNote(text);
    scanningNotes_.push_back(std::move(text));
}

void RecoverySession::ShowCountMessage(bool cancelled) {
    const auto rows = static_cast<std::int64_t>(foundFiles_.size());
    host().ShowCountMessage(cancelled ? FormatCancelledCountMessage(rows) : FormatCountMessage(rows), rows, cancelled);
}

CommandOutcome RecoverySession::OnScanDisk(const std::optional<std::string>& selectedDisk) {
    return OnFindFile({}, selectedDisk);
}

CommandOutcome RecoverySession::OnDeepScanDisk(const std::optional<std::string>& selectedDisk) {
    return OnFindFile({}, selectedDisk, ScanDepth::Deep);
}

CommandOutcome RecoverySession::OnFindFile(std::u16string text, const std::optional<std::string>& selectedDisk,
                                           ScanDepth depth) {
    if (auto refused = Refusal({}, selectedDisk)) return *refused;
    // Set only past the refusal, so a refused command keeps the filter that belongs to the present
    // list.
    m_strFilter = std::move(text);
    return ScanDisk(selectedDisk, depth);
}

CommandOutcome RecoverySession::ScanDisk(const std::optional<std::string>& selectedDisk, ScanDepth depth) {
    if (auto refused = Refusal({}, selectedDisk)) return *refused;
    scanningVolume_ = MakeVolumePath(*selectedDisk);
    scanningNotes_.clear();
    scanningDepth_ = depth;
    BusyScope busy(*this);
    SessionScanSink sink(*this);
    // Holds a path only while this scan has a usable file: set once the file is created, cleared
    // again if a write to it failed.
    savedScanFile_.clear();
    // A deep scan keeps itself as it goes, where the window says: hours of reading are not lost
    // with the window.
    std::optional<ScanFileWriter> writer;
    if (depth == ScanDepth::Deep && deepScanFile)
        if (const std::optional<std::string> path = deepScanFile(scanningVolume_)) {
            auto header = HeaderForScan(openVolume, scanningVolume_, {depth, m_strFilter});
            // A header or file that can't be made doesn't stop the scan. The default ScanFileError
            // only marks that there is no writer; it is not shown, and the scan runs unsaved.
            auto made = header.ok() ? ScanFileWriter::Create(*path, *header)
                                    : Result<ScanFileWriter, ScanFileError>(ScanFileError{});
            if (made.ok()) {
                writer = std::move(made).value();
                savedScanFile_ = *path;
            }
        }
    std::optional<SavingScanSink> saving;
    if (writer) saving.emplace(sink, *writer);
    // With a writer, rows pass through SavingScanSink into the session's sink and are written from
    // its index; without one the scan feeds that sink directly. saving refers to both sink and
    // writer, so it is declared after them and destroyed first.
    RowScanSink& target = saving ? static_cast<RowScanSink&>(*saving) : sink;
    const ScanReport report = ScanVolume(openVolume, scanningVolume_, {depth, m_strFilter}, target);
    // Finish comes before the failure check, so that a failed scan's file also gets its last rows
    // and its Failed state.
    if (saving && saving->Finish(report)) savedScanFile_.clear();
    if (report.failure) {
        ShowWords(host(), *report.failure);
        return CommandOutcome::Failed;
    }
    return EndScan(report, sink);
}

// Scans a volume the caller has already opened, without a scan file and without setting
// scanningVolume_. If that is empty, the new list names no volume, and RestoreVolumePath falls
// back to the selected disk.
CommandOutcome RecoverySession::RunScan(const FileSystemReader& reader, Volume& volume, ByteView bootSector,
                                        ScanDepth depth) {
    scanningDepth_ = depth;
    SessionScanSink sink(*this);
    return EndScan(ScanWithReader(reader, volume, bootSector, {depth, m_strFilter}, sink), sink);
}

CommandOutcome RecoverySession::EndScan(const ScanReport& report, SessionScanSink& sink) {
    // The filter keeps the form the reader compared with (FAT32: upper-case), as the user's
    // next look at it shows.
    m_strFilter = report.filter;
    // Without a listing the old rows are still shown, so their head copy and ended flag must stay
    // too.
    if (!report.listed) return CommandOutcome::Failed;
    listedHead_ = report.head;
    listingEnded_ = report.outcome == ReadOutcome::Done;
    // A whole disk's deep scan carved around its volumes: where their files are to be found.
    if (!report.volumesToScan.empty()) {
        std::u16string text = VolumesToScanText(report.volumesToScan);
        host().ShowNote(text);
        // Goes straight to the listed notes, because BeginListing has already moved the scanning
        // ones over.
        listedNotes_.push_back(std::move(text));
    }
    sink.EndProgress();
    // Only a cancel changes the wording: a scan that failed after listing rows shows the plain
    // count and still returns Failed.
    ShowCountMessage(report.outcome == ReadOutcome::Cancelled);
    return OutcomeOf(report.outcome);
}

std::optional<OpenedVolume> RecoverySession::OpenVolume(const std::string& volumePath) {
    return OpenVolumeThrough(volumePath, std::nullopt);
}

std::optional<OpenedVolume> RecoverySession::OpenRowsVolume(const std::string& volumePath) {
    return OpenVolumeThrough(volumePath, RowsHeadCopy(volumePath));
}

// The remembered copy holds only for the volume the rows came from. For another path, or with no
// listed volume, nullopt leaves the choice of boot sector copy to OpenVolumeSpec.
std::optional<HeadCopy> RecoverySession::RowsHeadCopy(const std::string& volumePath) const {
    if (listedVolume_.empty() || volumePath != listedVolume_) return std::nullopt;
    return listedHead_;
}

std::optional<OpenedVolume> RecoverySession::OpenVolumeThrough(const std::string& volumePath,
                                                               const std::optional<HeadCopy>& through) {
    auto opened = OpenVolumeSpec(openVolume, volumePath, through);
    if (!opened.ok()) {
        ShowWords(host(), opened.error());
        return std::nullopt;
    }
    return std::move(opened).value();
}

CommandOutcome RecoverySession::RunRestore(Volume& volume, ByteView bootSector, const FoundFile& file,
                                           OutputSink& output) {
    return TellRestoreReport(host(), file, RestoreRow(volume, bootSector, file, output));
}

CommandOutcome RecoverySession::OnRestoreFile(std::optional<std::size_t> selectedRow,
                                              const std::optional<std::string>& selectedDisk) {
    // An index past the end counts as no selection, so Refusal is told of zero rows. The
    // dereferences of selectedRow and selectedDisk below rely on it to turn such calls away.
    const bool rowListed = selectedRow && *selectedRow < foundFiles_.size();
    if (auto refused = Refusal({.rows = true, .rowsSelected = rowListed ? 1u : 0u}, selectedDisk)) return *refused;
    // A copy: the row must outlive anything the dialogs below might do to the list.
    const FoundFile file = foundFiles_.Copy(*selectedRow);
    const std::string volumePath = RestoreVolumePath(*selectedDisk);
    if (RefuseNonVolume(host(), volumePath)) return CommandOutcome::Failed;
    // The long name where the scan knows one ("Split across gap.bin" rather than _PLITA~1.BIN),
    // as a batch restore names its files.
    auto outputPath = host().AskSaveFileName(
        RestoredFileName(file, file.longName.empty() ? file.name.view() : std::u16string_view(file.longName)));
    if (!outputPath) return CommandOutcome::Cancelled;
    switch (PlaceOfOutputFile(*outputPath, volumePath)) {
        case OutputPlace::IsTheVolume:
            // Replacing the image being recovered with one of its own files would destroy them all.
            host().ShowMessage(MessageForm::Error, kOutputIsTheVolume);
            return CommandOutcome::Failed;
        case OutputPlace::OnTheVolume:
            // Asked before the output is created: creating it may already write onto the volume.
            if (!host().AskConfirmation(kOutputOnScannedVolume)) return CommandOutcome::Cancelled;
            break;
        case OutputPlace::Apart:
            break;
    }
    // Written under a temporary name: a failed or cancelled restore leaves the name as it was.
    auto output = createOutput(OutputRequest::Restored(*outputPath));
    if (!output.ok()) {
        host().ShowLastError(output.error().code);
        return CommandOutcome::Failed;
    }
    auto opened = OpenRowsVolume(volumePath);
    if (!opened) return CommandOutcome::Failed;
    BusyScope busy(*this);
    if (file.size < restoreProgressBytes) return RunRestore(*opened->volume, opened->bootSector, file, **output);
    RestoreReport report;
    {
        // The block closes the progress dialog before TellRestoreReport opens any box, which is
        // why report is declared outside it.
        ProgressScope progress(*this);
        WindowProgress shown(*this, RestoreProgressRules(file.longName.empty() ? file.name.str() : file.longName));
        report = RestoreRow(*opened->volume, opened->bootSector, file, **output, &shown);
    }
    if (report.outcome == ReadOutcome::Cancelled) return CommandOutcome::Cancelled;
    return TellRestoreReport(host(), file, report);
}

// The outcome can only worsen on the way down: uncertain bytes turn Done into Failed though the
// bytes were written, and a time or close error gives Failed even after a cancel. If both errors
// are set, only the time error is shown.
CommandOutcome TellRestoreReport(RecoveryHost& host, const FoundFile& file, const RestoreReport& report) {
    for (const ReadProblem& problem : report.problems) ShowProblem(host, problem);
    CommandOutcome outcome = OutcomeOf(report.outcome);
    // A restore that failed has said why; one that wrote every byte says which may be another's.
    if (outcome == CommandOutcome::Done && report.uncertain != 0) {
        host.ShowMessage(MessageForm::Product, UncertainBytesText(file, report.uncertain));
        outcome = CommandOutcome::Failed;
    }
    for (int errorCode : {report.timeError, report.closeError}) {
        if (errorCode == 0) continue;
        host.ShowLastError(errorCode);
        return CommandOutcome::Failed;
    }
    return outcome;
}

std::string RecoverySession::RestoreVolumePath(const std::string& selectedDisk) const {
    return listedVolume_.empty() ? MakeVolumePath(selectedDisk) : listedVolume_;
}

}  // namespace kestrova
