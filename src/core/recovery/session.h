// The recovery session: the state that the main dialog keeps for the whole run (the found-file
// index, the name filter, the listed rows' volume) and the window's commands on it. Each On*
// handler is a thin layer: one guard (CommandEnvironment::Refusal), then the headless operation
// (recovery/operations.h), whose report it maps onto the host's boxes and progress. The Qt
// window owns one and passes it its RecoveryHost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/command_environment.h"
#include "recovery/found_file_index.h"
#include "recovery/operations.h"
#include "recovery/restored_names.h"
#include "rows/file_system_reader.h"
#include "volume/boot_sector.h"
#include "volume/volume.h"

namespace kestrova {

class SessionScanSink;

class RecoverySession : public CommandEnvironment {
public:
    explicit RecoverySession(RecoveryHost& host);

    // Scan disk: the filter emptied, then the scan of the selected disk (its row text).
    CommandOutcome OnScanDisk(const std::optional<std::string>& selectedDisk);
    // Scan > Deep scan...: as Scan disk (the filter emptied), and on FAT12/16/32 and exFAT the
    // free space that no walk reaches is read once more for orphaned folders, whose deleted
    // files are listed under "/(orphaned folder N)", and for files recognised by their contents
    // ("/(carved)/<type>"); a volume no reader reads is read whole for the latter. On NTFS the
    // clusters free in $Bitmap are read the same way, for the records of a previous file system
    // ("/(previous file system)") and for carved files.
    CommandOutcome OnDeepScanDisk(const std::optional<std::string>& selectedDisk);
    // Find file, once the user has typed a part of a name and pressed OK; Deep looks in
    // orphaned folders too.
    CommandOutcome OnFindFile(std::u16string text, const std::optional<std::string>& selectedDisk,
                              ScanDepth depth = ScanDepth::Normal);
    // The scan with the current filter: opens the volume, reads its head, classifies its boot
    // sector and hands the head to the reader of that file system (NTFS, FAT32, FAT16, FAT12 or
    // exFAT); a head of no file system, or of two, is refused in an error box.
    CommandOutcome ScanDisk(const std::optional<std::string>& selectedDisk, ScanDepth depth = ScanDepth::Normal);
    // Restore file: the selected row of the recovered-file list to a file the user names.
    CommandOutcome OnRestoreFile(std::optional<std::size_t> selectedRow,
                                 const std::optional<std::string>& selectedDisk);

    // --- the readers' side ---
    // Opens the volume and reads its head, the backup boot sector's when the primary one is
    // damaged (ChooseVolumeHead); a failure has been reported ("Can't open the disk",
    // "Can't read boot sector", the latter also for a volume smaller than its boot sector).
    std::optional<OpenedVolume> OpenVolume(const std::string& volumePath);
    // Opens the volume a restore of the listed rows reads. Their own volume is read through the
    // copy of the boot sector their scan read, without choosing again: the rows lie where that
    // copy says. Any other volume is opened as OpenVolume opens it.
    std::optional<OpenedVolume> OpenRowsVolume(const std::string& volumePath);
    // The copy of the boot sector a restore from volumePath reads through: the one the listed
    // rows' scan read, when volumePath is theirs; nothing (chosen anew) otherwise.
    std::optional<HeadCopy> RowsHeadCopy(const std::string& volumePath) const;
    // Runs reader's scan with the current filter: the rows it lists go to the list and the
    // index, its problems to the user in their words; ends with the count message once the
    // listing began.
    CommandOutcome RunScan(const FileSystemReader& reader, Volume& volume, ByteView bootSector,
                           ScanDepth depth = ScanDepth::Normal);
    // Restores file into output by its locator, its problems shown to the user.
    CommandOutcome RunRestore(Volume& volume, ByteView bootSector, const FoundFile& file, OutputSink& output);

    // --- state shared with the window and the file-system parts ---
    FoundFileIndex& foundFiles() { return foundFiles_; }
    const FoundFileIndex& foundFiles() const { return foundFiles_; }
    std::u16string& filter() { return m_strFilter; }
    const std::u16string& filter() const { return m_strFilter; }
    // The volume path the listed rows were scanned from; empty before the first listing. A
    // restore reads the rows' own volume whatever disk is selected when it runs: reading
    // another disk at a row's position would write another file's bytes under its name.
    const std::string& listedVolume() const { return listedVolume_; }
    // What the scan of the listed rows noted about their volume as a whole, in the words shown.
    const std::vector<std::u16string>& volumeNotes() const { return listedNotes_; }
    // Where the copy of the boot sector the listed rows' scan read lies (0: the volume's first
    // sector), for readers of the rows outside a command (the window's preview).
    std::uint64_t listedHeadOffset() const { return listedHead_.offset; }
    // The volume a restore of the listed rows reads: the rows' own, else the selected one.
    std::string RestoreVolumePath(const std::string& selectedDisk) const;
    // Whether the listed rows came from a deep scan, and whether it ran to its end.
    ScanDepth listedDepth() const { return listedDepth_; }
    bool listingEnded() const { return listingEnded_; }
    // Lists rows that a scan file kept, as their scan listed them, from volumePath read through
    // head (the copy of its boot sector that scan read); the count message follows.
    void ListSavedRows(const std::string& volumePath, HeadCopy head, ScanDepth depth, bool ended,
                       const FoundFileIndex& rows);

    // --- helpers of the scans and restores ---
    // Reports a failed step: the system's text for errorCode, then text in a product box.
    void Report(int errorCode, std::u16string_view text);
    // Empties the recovered-file list and the index, together.
    void BeginListing();
    // Appends a row and its location.
    void ListFile(FoundFile file);
    // "%d %s found" for the rows of the list; "Cancelled: %d %s found so far" for a scan that
    // was cancelled, so that its rows never pass for all there are.
    void ShowCountMessage(bool cancelled = false);
    // Shows a note about the volume being scanned and keeps it with the listing.
    void NoteVolume(VolumeNote note);

    // Where a deep scan of a volume keeps itself as it runs (a new scan file), or nothing: the
    // window names one in the user's data folder where that folder is not on the volume.
    std::function<std::optional<std::string>(const std::string& volumePath)> deepScanFile;
    // The scan file the last deep scan was kept in ("" when none was).
    const std::string& savedScanFile() const { return savedScanFile_; }

    // A restore of a file this large or larger shows the progress dialog and can be cancelled
    // (a cancelled restore removes its partial output); smaller ones end before a person
    // could press Cancel.
    std::uint64_t restoreProgressBytes = 8 * 1024 * 1024;

private:
    // After a scan's reader has run: keeps the filter and the head it read through, hides the
    // progress dialog and shows the count message once the listing began.
    CommandOutcome EndScan(const ScanReport& report, SessionScanSink& sink);
    FoundFileIndex foundFiles_;
    std::u16string m_strFilter;
    std::string scanningVolume_;  // the path of the scan under way, until its listing begins
    std::string listedVolume_;
    std::vector<std::u16string> scanningNotes_;  // the notes of the scan under way
    std::vector<std::u16string> listedNotes_;
    // The copy of the boot sector the listed rows' scan read.
    HeadCopy listedHead_;
    std::string savedScanFile_;
    ScanDepth scanningDepth_ = ScanDepth::Normal;
    ScanDepth listedDepth_ = ScanDepth::Normal;
    bool listingEnded_ = false;
    std::optional<OpenedVolume> OpenVolumeThrough(const std::string& volumePath,
                                                  const std::optional<HeadCopy>& through);
};

// Shows what a restore of file told, then, when every byte was written, how many may be
// another file's now (the file is kept), then a modification time or an end that failed.
// Done only for a whole restore.
CommandOutcome TellRestoreReport(RecoveryHost& host, const FoundFile& file, const RestoreReport& report);

}  // namespace kestrova
