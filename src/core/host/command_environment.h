// What a command needs of the program around it, below the recovery session: the window layer
// (RecoveryHost), the state of the long command under way, and the seams through which volumes
// are opened and output files created. The session is one; the image commands take this alone,
// so linking them links no file-system reader.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "host/recovery_host.h"
#include "volume/volume.h"

namespace kestrova {

enum class CommandOutcome {
    Done,       // the command ran to its end (a scan listed its rows, a restore wrote its file)
    Cancelled,  // the user declined a dialog or a confirmation; nothing was changed
    Failed,     // a failure was shown to the user
    Refused,    // another long operation is running; nothing was done
};

// Where an output file is to be created. A plain path (the Save dialog's answer) replaces a
// regular file of that name, never through a symbolic link.
//
// A restored file is namedWhenKept: it is written unnamed or under a hidden temporary name in
// its folder, and gets its name at OutputSink::Keep (renameat after a look that refuses a
// symbolic link, for a file replaced), so a failed or cancelled restore leaves nothing under
// the name. A batch's file is made inside an open folder without a name at all: the batch's
// namer gives it one at OutputSink::KeepAs (linkat, or renameat2 with RENAME_NOREPLACE), never
// replacing an entry. A device or FIFO named as the output (/dev/null) and standard output have
// no temporary name.
struct OutputRequest {
    OutputRequest(std::string outputPath) : path(std::move(outputPath)) {}  // NOLINT: a path is a request
    OutputRequest(const char* outputPath) : path(outputPath) {}             // NOLINT: a path is a request
    // A batch's restored file: new in the folder, named when kept (KeepAs).
    explicit OutputRequest(int folderFd) : folder(folderFd), createNew(true), namedWhenKept(true) {}

    // A restored file at a path of its own, named when kept.
    static OutputRequest Restored(std::string outputPath) {
        OutputRequest request(std::move(outputPath));
        request.namedWhenKept = true;
        return request;
    }

    std::string path;  // the output's path; empty for a batch's file in an open folder
    // An open folder's descriptor, kept open while the output lives; or -1 for a path of its own.
    int folder = -1;
    bool createNew = false;
    bool namedWhenKept = false;
    // An unnamed file (O_TMPFILE) may stand for the temporary name where the file system has
    // them; off, the temporary name is taken everywhere, as vfat and exFAT need.
    bool unnamedAllowed = true;
};

// What a command needs selected before it runs.
struct CommandNeeds {
    bool disk = true;              // a disk row
    bool rows = false;             // rows of the recovered-file list
    std::size_t rowsSelected = 0;  // how many of them are selected (and exist)
    bool listedRows = false;       // a list that is not empty
    std::size_t rowsListed = 0;
};

class CommandEnvironment {
public:
    // A single function each, so that how a device is opened (or a file created) can change in
    // one place; tests put in-memory ones here.
    using VolumeOpener = std::function<Result<std::unique_ptr<Volume>>(const std::string& path)>;
    using OutputCreator = std::function<Result<std::unique_ptr<OutputSink>>(const OutputRequest& request)>;

    explicit CommandEnvironment(RecoveryHost& host);
    virtual ~CommandEnvironment() = default;
    CommandEnvironment(const CommandEnvironment&) = delete;
    CommandEnvironment& operator=(const CommandEnvironment&) = delete;

    RecoveryHost& host() { return host_; }

    // The two states of a long command, kept apart. Processing: true while the command runs and
    // has not been cancelled; Cancel clears it and the command winds down at its next check.
    // Busy: from the command's start to its return, a cancel included; a command that would
    // start meanwhile (from inside the pump) is refused.
    bool IsProcessing() const { return processing_; }
    void SetProcessing(bool processing) { processing_ = processing; }
    // The Cancel button of the progress dialog.
    void Cancel() { processing_ = false; }
    bool IsBusy() const { return busy_; }

    // The one check before a command: none while another runs (Refused, nothing shown), then
    // what it needs selected, told in this order: the rows ("Select a file first!"), the disk
    // ("Select a disk first!"), a list with rows ("No files to restore"); Failed after the
    // error box. Nothing when the command may run.
    std::optional<CommandOutcome> Refusal(const CommandNeeds& needs, const std::optional<std::string>& selectedDisk);

    // "disk.img#2" opens partition 2 of a whole-disk image or device as its own volume,
    // "disk.img@1048576" the volume from byte 1048576 of it on.
    VolumeOpener openVolume;
    OutputCreator createOutput;

    // Marks a long command for its whole length (see IsBusy).
    class BusyScope {
    public:
        explicit BusyScope(CommandEnvironment& environment) : environment_(environment) { environment_.busy_ = true; }
        ~BusyScope() { environment_.busy_ = false; }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        CommandEnvironment& environment_;
    };

    // Sets the processing flag and shows the progress dialog; on every way out clears the flag
    // and hides the dialog.
    class ProgressScope {
    public:
        explicit ProgressScope(CommandEnvironment& environment);
        ~ProgressScope();
        ProgressScope(const ProgressScope&) = delete;
        ProgressScope& operator=(const ProgressScope&) = delete;

    private:
        CommandEnvironment& environment_;
    };

private:
    RecoveryHost& host_;
    bool processing_ = false;
    bool busy_ = false;
};

// The volume path of a disk row: the row text names the device or image file itself.
std::string MakeVolumePath(const std::string& diskRowText);

// The seams' defaults: volumes by their names (volume/partition_volume.h), outputs as files.
Result<std::unique_ptr<Volume>> OpenNamedVolume(const std::string& path);
Result<std::unique_ptr<OutputSink>> CreateOutputFile(const OutputRequest& request);

}  // namespace kestrova
