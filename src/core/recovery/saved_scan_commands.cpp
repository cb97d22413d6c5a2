/*
 * Moves a list of found files between the session and a scan file. Saving writes the session's
 * rows, volume, depth and filter through a ScanFileWriter; opening reads a file into a separate
 * index, checks the volume it names, and hands both to RecoverySession::ListSavedRows. A failure's
 * words are shown and the command stops there, so opening changes the session's list only after
 * every check has passed.
 */
#include "recovery/saved_scan_commands.h"

#include <unistd.h>

#include "host/messages.h"
#include "recovery/saved_scan.h"
#include "recovery/session.h"

namespace kestrova {

CommandOutcome SaveListedScan(RecoverySession& session, const std::string& path, bool replaceExisting) {
    if (auto refused = session.Refusal({.disk = false}, std::nullopt)) return *refused;
    RecoveryHost& host = session.host();
    const std::string& volume = session.listedVolume();
    if (volume.empty()) {
        host.ShowMessage(MessageForm::Error, messages::kNoScanToSave);
        return CommandOutcome::Failed;
    }
    // OnTheVolume is refused outright, where a restore only asks: new data there could overwrite
    // deleted files still to be recovered. The check stands before the unlink and Create, the
    // first steps that touch the path.
    if (PlaceOfOutputFile(path, volume) != OutputPlace::Apart) {
        host.ShowMessage(MessageForm::Error, messages::kScanFileOnScannedVolume);
        return CommandOutcome::Failed;
    }
    if (replaceExisting) ::unlink(path.c_str());
    auto header = HeaderForScan(session.openVolume, volume, {session.listedDepth(), session.filter()});
    if (!header.ok()) {
        ShowWords(host, header.error());
        return CommandOutcome::Failed;
    }
    auto writer = ScanFileWriter::Create(path, *header);
    const FoundFileIndex& rows = session.foundFiles();
    const RowAt row = [&rows](std::size_t at) -> RowView { return rows[at]; };
    Result<void, ScanFileError> written =
        writer.ok() ? writer->ReplaceRows(row, rows.size()) : Result<void, ScanFileError>(writer.error());
    // A listing that did not run to its end is marked Cancelled, even if its scan failed, so that
    // reopening the file shows it as partial.
    if (written.ok())
        written = writer->Finish(session.listingEnded() ? SavedScanState::Done : SavedScanState::Cancelled);
    if (!written.ok()) {
        ShowWords(host, ScanFileWords(written.error()));
        return CommandOutcome::Failed;
    }
    return CommandOutcome::Done;
}

CommandOutcome OpenSavedScan(RecoverySession& session, const std::string& path) {
    if (auto refused = session.Refusal({.disk = false}, std::nullopt)) return *refused;
    RecoveryHost& host = session.host();
    FoundFileIndex rows;
    auto header = LoadScanFile(path, rows);
    if (!header.ok()) {
        ShowWords(host, header.error());
        return CommandOutcome::Failed;
    }
    auto volume = OpenSavedVolume(session.openVolume, header->volume.path, *header, rows);
    if (!volume.ok()) {
        ShowWords(host, volume.error());
        return CommandOutcome::Failed;
    }
    // A refusing difference ends the command with the old list intact; a volume merely written to
    // is announced, and its rows are still listed.
    if (!volume->change.refusing.empty()) {
        host.ShowMessage(MessageForm::Error, AnotherVolumeText(header->volume, volume->now, volume->change));
        return CommandOutcome::Failed;
    }
    if (volume->change.written) host.ShowMessage(MessageForm::Product, messages::kVolumeWrittenSinceScan);
    if (const std::u16string state = SavedScanStateText(*header); !state.empty()) host.ShowNote(state);
    session.ListSavedRows(header->volume.path, volume->opened.head(), header->depth,
                          header->state == SavedScanState::Done, rows);
    return CommandOutcome::Done;
}

}  // namespace kestrova
