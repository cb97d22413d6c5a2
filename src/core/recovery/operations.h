// The commands without a window: scan a volume into a sink, restore a row into an output,
// restore many rows into a folder. Each takes what it works on and answers with a report;
// nothing here shows a box, asks a question or pumps. RecoverySession's On* handlers map the
// reports onto the host's boxes and progress, kestrova-cli onto stderr and its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/result.h"
#include "host/command_environment.h"
#include "recovery/found_file_index.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"
#include "recovery/written_volume.h"
#include "rows/file_system_reader.h"
#include "volume/boot_sector.h"

namespace kestrova {

// Which copy of the boot sector a volume is read through, and where it lies.
struct HeadCopy {
    BootSectorCopy copy = BootSectorCopy::Primary;
    std::uint64_t offset = 0;
};

// A volume opened for a command, with its head read.
struct OpenedVolume {
    std::unique_ptr<Volume> volume;
    // The volume's head: its first kVolumeHeadSize bytes (all of a smaller volume, at least the
    // 512-byte boot sector), which the classifier reads and the readers take as their boot sector.
    std::vector<std::uint8_t> bootSector;
    // Which copy of the boot sector bootSector is, and where it lies: a damaged volume is read
    // through its backup.
    BootSectorCopy bootSectorCopy = BootSectorCopy::Primary;
    std::uint64_t bootSectorOffset = 0;

    HeadCopy head() const { return {bootSectorCopy, bootSectorOffset}; }
};

// Opens the volume named spec through open, applies the rescue map beside an image and reads
// the head. Without through, the head is chosen as a scan chooses it (ChooseVolumeHead: the
// backup boot sector's when the primary one is damaged); with it, that copy is read without
// choosing again (a restore reads the rows' volume as their scan did). A failure comes back in
// the words the user is shown ("Can't open the disk", "Can't read boot sector", a name's file
// that has no such partition, a rescue map that can't be trusted).
Result<OpenedVolume, ProblemWords> OpenVolumeSpec(const CommandEnvironment::VolumeOpener& open, const std::string& spec,
                                                  const std::optional<HeadCopy>& through = std::nullopt);

// A scan's sink that keeps the rows it is given, in list order: the deep scan's carving passes
// over the files that listed rows' data already start at.
class RowScanSink : public ScanSink {
public:
    virtual const FoundFileIndex& Rows() const = 0;
};

struct ScanOptions {
    ScanDepth depth = ScanDepth::Normal;
    std::u16string filter;  // the Find text; empty lists every deleted file
    // A deep scan going on from where a saved one stopped: the offset before which that scan had
    // closed and listed everything (ScanSink::ClosedBefore). Only a whole volume's carve goes on
    // so; a volume a reader reads is scanned from its start.
    std::uint64_t resumeFrom = 0;
};

struct ScanReport {
    ReadOutcome outcome = ReadOutcome::Failed;
    // The step that kept the scan from its volume (open, head, no reader for it); the reader's
    // own problems went to the sink.
    std::optional<ProblemWords> failure;
    bool listed = false;  // the listing began: the sink's rows are this scan's
    HeadCopy head;        // the copy of the boot sector the rows were read through
    // The filter in the form the reader compared names with (FAT: upper-case).
    std::u16string filter;
    // The deep scan of a whole disk carved only the stretches outside its volumes: the names of
    // the volumes whose own scans find their files ("disk.img#1", "disk.img@START").
    std::vector<std::string> volumesToScan;
};

// Scans the volume named spec: a reader's scan (or deep scan) of it, or on a deep scan of a
// volume no reader reads, the whole volume read for files recognised by their contents. The
// rows, notes, progress and problems go to sink as they come; on a deep scan the carved files
// follow the rows as rows of their own. A whole disk's volumes (its table's, or found by their
// boot sectors) are left to their own scans: the disk's deep scan carves only the stretches
// outside them, and the report names them.
ScanReport ScanVolume(const CommandEnvironment::VolumeOpener& open, const std::string& spec, const ScanOptions& options,
                      RowScanSink& sink);
// The scan of a volume already open, by the reader given, through head.
ScanReport ScanWithReader(const FileSystemReader& reader, Volume& volume, ByteView head, const ScanOptions& options,
                          RowScanSink& sink);

struct RestoreReport {
    ReadOutcome outcome = ReadOutcome::Failed;
    std::uint64_t written = 0;  // bytes given to the output
    std::uint64_t total = 0;    // the row's size
    // What the restore told, in order; a restore stopped by its caller keeps no account of
    // the stopping.
    std::vector<ReadProblem> problems;
    // Of a restore that wrote every byte: the bytes that may be another file's now.
    std::uint64_t uncertain = 0;
    // The system's errno when the modification time could not be given, or the output's end
    // failed (a full NFS share); 0 when neither.
    int timeError = 0;
    int closeError = 0;
    // The output was kept under its name (OutputSink::Keep); a restore that failed, was stopped
    // or could not be ended leaves nothing there.
    bool kept = false;

    // Every byte written, none of them doubtful, the output ended well.
    bool Whole() const {
        return outcome == ReadOutcome::Done && problems.empty() && uncertain == 0 && timeError == 0 && closeError == 0;
    }
};

// Restores file from volume into output by the row's locator; progress (when given) takes a
// Step(written, total) after every write of a large file, and false stops the restore. A
// restore that ended (whole, or short with its shortfall told) gives the output the file's
// modification time and keeps it (OutputSink::Keep); one that failed ends it unkept (Close),
// and one that was stopped is left to its caller to drop, so that neither leaves a file under
// the name.
RestoreReport RestoreRow(Volume& volume, ByteView head, const FoundFile& file, OutputSink& output,
                         Progress* progress = nullptr);
// The same from the row's layout made beforehand (LayoutFoundFile).
RestoreReport RestoreRowFromLayout(Volume& volume, const FoundFile& file, const FileSystemReader::LayoutResult& layout,
                                   OutputSink& output, Progress* progress = nullptr);
// Whether a restore that ended so keeps its output: it wrote every byte, or it ran short with
// some of the file's own bytes written and the shortfall told.
bool KeepsItsName(const RestoreReport& report);

// Where a restore's output would land, judged before it is created.
enum class OutputPlace {
    Apart,        // elsewhere: fine
    IsTheVolume,  // the volume's own image file: writing it would destroy every file on it
    OnTheVolume,  // a file system on the volume: writing there can overwrite what is recovered
};
// For an output file named outputPath (its folder is judged; creating it may already write).
OutputPlace PlaceOfOutputFile(const std::string& outputPath, const std::string& volumePath,
                              const OutputSafetyPaths& safety = {});

// One row of a batch: where it went under the folder ("docs/report.docx") and its restore.
struct RowRestoreReport {
    std::u16string where;
    bool reached = false;  // false: not restored (the batch stopped before it)
    RestoreReport restore;
    // The restore's failure in one line ("" when whole or only doubtful): the problems' words,
    // or the system's text of a folder or file that could not be made.
    std::u16string failure;
    // The name its file was given in its folder, as written ("" when none was); shortened: cut
    // to fit, the output file system refused the whole name as too long. A row already there
    // has the name it was found under.
    std::string name;
    bool shortened = false;
    // A file of its name already held its bytes and was left alone (skipExisting).
    bool alreadyThere = false;
    // The earlier row (index in the batch) whose restored file already holds volume bytes of
    // this one, and whether this row was made a hard link to that file (else nothing was written).
    std::optional<std::size_t> sameDataAs;
    bool linked = false;
};

// Restores files from volume into the open folder, each under its own folder path (made as
// needed, never through a symbolic link), named by its long name where known and never
// replacing an entry, as OutputNames names them. Each file is created through create, unnamed
// (or under a hidden temporary name) in its folder, and given its name only when its restore
// has ended and it is kept: a row that failed or was stopped takes no name, and the namer's
// numbering, "_" for refused characters and shortening of a name too long all happen then.
// Each row is copied from its layout in plan (PlanBatch of the same files): a row whose data an
// earlier row already restored is a hard link to that row's file, named by the namer as a file
// of its own would be, where the plan says the bytes are the same, that file was kept whole and
// the output can link; it is otherwise not written. progress takes Step(i, files) before the i-th
// file; false leaves it and the rest unreached. With skipExisting, the names the row would take are
// searched first, in the order the namer tries them (OutputNames::FindOwn): one that holds a
// regular file with the row's very bytes (a link to the earlier row's file among them) is left
// alone and the row counted as already there, so a stopped batch run again writes only what it
// had not, each row under the name the first run gave it.
std::vector<RowRestoreReport> RestoreRowsIntoFolder(const CommandEnvironment::OutputCreator& create,
                                                    OpenedVolume& volume, int folder,
                                                    const std::vector<FoundFile>& files, BatchPlan plan,
                                                    Progress& progress, bool skipExisting = false);

}  // namespace kestrova
