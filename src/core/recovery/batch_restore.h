// Batch restore: many rows of the recovered-file list into one folder, each under its own
// folder path, named by its long name where known, with its modification time. Names never
// leave the chosen folder, nothing existing is overwritten, and a row that fails is counted
// and told in the summary, not in a box of its own. The files are created through the
// session's output seam (CommandEnvironment::createOutput), each as a new file in its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"
#include "recovery/operations.h"
#include "recovery/output_names.h"
#include "recovery/output_safety.h"
#include "recovery/restored_names.h"
#include "recovery/session.h"

namespace kestrova {

struct BatchRestoreSummary {
    std::size_t restored = 0;
    // Rows written whole whose condition was below 100%: some of their bytes may be another file's.
    std::size_t possiblyOverwritten = 0;
    std::size_t skipped = 0;  // rows not reached (Cancel) or not in the list
    std::size_t failed = 0;
    std::size_t alreadyThere = 0;          // rows whose file was there with their bytes (skip-existing)
    std::vector<std::u16string> failures;  // "<folder>/<name>: <what went wrong>", one per failed row
    // "<folder>/<name>: name too long for the output folder, written as <name>", one per row
    // written or linked under a shortened name.
    std::vector<std::u16string> shortened;
    // Rows whose volume bytes an earlier row of the batch had already restored, by that row's
    // file: made hard links to it where the output can link, else not written.
    struct SameData {
        std::u16string restoredAs;  // "<folder>/<name>" of the earlier row's file, as named on disk
        std::size_t linked = 0;
        std::size_t notWritten = 0;
    };
    std::vector<SameData> sameData;

    // "3 files restored, 1 restored possibly overwritten, 0 skipped, 1 failed" (and ", 5 already
    // there" when some were), then for each earlier row whose data later rows hold "2 rows hold
    // data already restored as docs/a.bin: 1 linked to it, 1 not written", then the failures and
    // the shortened names; at most ten of each.
    std::u16string Text() const;
    // Counts one row of the batch; a row holding an earlier row's data with that row's place.
    void Add(const RowRestoreReport& row);
    void AddSameData(const RowRestoreReport& row, const RowRestoreReport& earlier);
    std::size_t NotWrittenAsSameData() const;

private:
    std::map<std::size_t, std::size_t> sameDataOf_;  // the earlier row's index -> its entry in sameData
};

// The nearest of path and the folders above it that exists ("." or "/" at the last).
std::string NearestExistingFolder(const std::string& path);
// Makes folder and the folders above it that are missing, as "mkdir -p" does; on failure the
// folder that could not be made and the system's errno.
struct FolderFailure {
    std::string folder;
    int error = 0;
};
std::optional<FolderFailure> MakeFolders(const std::string& folder);

// A batch restore into a folder, without a window: the rows (0-based, list order) of listed from
// the volume into folder (made first, with the folders above it, when it does not exist).
struct FolderRestoreRequest {
    std::string volumePath;
    // The copy of the boot sector the rows' scan read the volume through; nothing: chosen anew.
    std::optional<HeadCopy> through;
    std::string folder;
    // The user has said yes to a folder on the volume being recovered.
    bool ontoVolumeAllowed = false;
    OutputSafetyPaths safety;  // where the mount table and sysfs are read (tests give their own)
    // A file already there with a row's name and bytes is left alone (RestoreRowsIntoFolder).
    // Then the room is not checked first: the rows already there need none, and which they are
    // is known only once each is compared.
    bool skipExisting = false;
    // The bytes free to the caller on the folder's file system (nothing: unknown, not checked);
    // empty: statvfs of the folder.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytesOf;
};

struct FolderRestoreReport {
    // Nothing was made or written: the folder is on the scanned volume and ontoVolumeAllowed
    // was not given; ask the user (kOutputOnScannedVolume) and run again.
    bool needsConfirmation = false;
    // The volume could not be used, the folder not made or opened, or its disk lacks the room the
    // batch needs ("The files need 3 GB; the folder's disk has 1 GB free."); nothing was restored.
    std::optional<ProblemWords> failure;
    std::size_t notListed = 0;  // row numbers past the end of the list
    std::vector<RowRestoreReport> rows;

    bool Ran() const { return !needsConfirmation && !failure; }
    BatchRestoreSummary Summary() const;
};

// How a batch shows its progress and hears Cancel: Begin once the restoring starts (after every
// check passed), Step(rows done, rows) while the layouts are made and before each row, End after
// the last.
class BatchProgress : public Progress {
public:
    virtual void Begin() {}
    virtual void End() {}
};

FolderRestoreReport RestoreListedRows(CommandEnvironment& environment, const FoundFileIndex& listed,
                                      const std::vector<std::size_t>& rows, const FolderRestoreRequest& request,
                                      BatchProgress& progress);

// The same with the window: a folder on the scanned volume needs the user's confirmation, the
// progress dialog shows, Cancel is heard between rows, and the summary is filled in. Done when
// the batch ran (some rows may have failed), Cancelled when the confirmation was declined,
// Failed when the volume could not be used or the folder not opened (shown to the user).
CommandOutcome RestoreRowsToFolder(RecoverySession& session, const std::string& volumePath,
                                   const std::vector<std::size_t>& rows, const std::string& folder,
                                   BatchRestoreSummary& summary, const OutputSafetyPaths& safety = {});

// Restore file with several rows selected: those rows (0-based, list order) into a folder the
// user chooses, as "Restore all..." does with every row, then the summary in a product box.
CommandOutcome OnRestoreRows(RecoverySession& session, const std::vector<std::size_t>& rows,
                             const std::optional<std::string>& selectedDisk);

// The window's "Restore all...": every listed row into a folder the user chooses, then the
// summary in a product box.
CommandOutcome OnRestoreAll(RecoverySession& session, const std::optional<std::string>& selectedDisk);

}  // namespace kestrova
