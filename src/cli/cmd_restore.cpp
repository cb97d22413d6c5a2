#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "host/messages.h"
#include "progress_line.h"
#include "recovery/batch_restore.h"
#include "recovery/operations.h"
#include "recovery/output_safety.h"
#include "recovery/problem_words.h"
#include "recovery/saved_scan.h"
#include "recovery/session.h"
#include "row_selection.h"
#include "rows/row_identity.h"
#include "terminal_text.h"
#include "volume/fd_volume.h"
#include "volume/volume_name.h"

namespace kestrova::cli {

namespace {

using namespace messages;

// "-o -": the restored bytes go to standard output.
constexpr char kStandardOutput[] = "-";

struct RestoreOptions {
    std::string volume;
    std::size_t row = 0;
    std::string output;
    std::string id;    // "fat32:1073408", as scan --json gives it
    std::string path;  // "/DCIM/100CAMERA/IMG_0006.JPG"
    RowSelection selection;
    bool force = false;
    bool all = false;
    bool skipExisting = false;
    std::string rows;  // "3,7-9"
    std::string to;
    // A scan file given as VOLUME: its path, and the volume to restore from in place of the one
    // it names (--volume).
    std::string scanFile;
    std::string volumeOverride;
};

// "3,7-9" as 0-based rows; nothing for a malformed list or a row 0.
std::optional<std::vector<std::size_t>> ParseRowList(const std::string& text) {
    std::vector<std::size_t> rows;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        unsigned long long first = 0, last = 0;
        char extra = 0;
        if (std::sscanf(item.c_str(), "%llu-%llu%c", &first, &last, &extra) == 2) {
        } else if (std::sscanf(item.c_str(), "%llu%c", &first, &extra) == 1) {
            last = first;
        } else {
            return std::nullopt;
        }
        if (first == 0 || last < first || last - first > 10'000'000) return std::nullopt;
        for (unsigned long long row = first; row <= last; ++row) rows.push_back(static_cast<std::size_t>(row - 1));
        start = comma + 1;
    }
    return rows;
}

// The refusal of an output on the scanned volume without --force.
void RefuseOntoVolume(CliHost& host) {
    host.ShowMessage(MessageForm::Error,
                     std::u16string(kOutputOnScannedVolume) + u" Refused; use --force to restore there all the same.");
}

// True on Ctrl-C since the last look, which it then forgets.
bool TakeInterrupt(bool& interrupted) {
    if (InterruptRequested()) {
        ClearInterrupt();
        interrupted = true;
    }
    return interrupted;
}

// The rows of a fresh scan, as the window's list would hold them. The scan's notes and
// problems reach stderr in the window's words; Ctrl-C cancels it.
class RestoreScanSink final : public RowScanSink {
public:
    RestoreScanSink(CliHost& host, bool& interrupted) : host_(host), interrupted_(interrupted) {}

    void BeginListing() override { rows_.Clear(); }
    void AddRow(FoundFile file) override { rows_.Add(std::move(file)); }
    void UpdateRows(const std::function<void(FoundFile&)>& update) override { rows_.UpdateEach(update); }
    void SetProgress(int position) override { (void)position; }
    bool KeepGoing() override { return !TakeInterrupt(interrupted_); }
    void Report(const ReadProblem& problem) override { ShowProblem(host_, problem); }
    void Note(VolumeNote note) override { host_.ShowNote(NoteText(note)); }
    const FoundFileIndex& Rows() const override { return rows_; }
    // The rows a saved scan holds, read into the list in place of a scan's.
    FoundFileIndex& SavedRows() { return rows_; }

private:
    CliHost& host_;
    bool& interrupted_;
    FoundFileIndex rows_;
};

// The rows come from a fresh scan of the same volume into sink, as the window's list would;
// the copy of the boot sector the scan read (which the restore reads too), or nothing when the
// scan failed (said on stderr) or was interrupted.
std::optional<HeadCopy> ScanForRows(CliHost& host, RestoreScanSink& sink, const RestoreOptions& options,
                                    bool& interrupted) {
    InstallInterruptHandler();
    const ScanOptions scan = options.selection.Scan();
    const ScanReport report = ScanVolume(OpenNamedVolume, options.volume, scan, sink);
    if (report.failure) ShowWords(host, *report.failure);
    if (!report.volumesToScan.empty()) host.ShowNote(VolumesToScanText(report.volumesToScan));
    // A Ctrl-C after the scan's last look cancels it all the same.
    if (!report.listed || report.outcome != ReadOutcome::Done || TakeInterrupt(interrupted)) return std::nullopt;
    return report.head;
}

// The rows of the scan file, and its volume opened and compared with the one scanned. A volume
// whose size, file system, serial or boot sector changed is refused without --force; one only
// written to since is told. options.volume becomes the volume's path, for the restore to read.
std::optional<HeadCopy> SavedRows(CliHost& host, RestoreScanSink& sink, RestoreOptions& options) {
    auto header = LoadScanFile(options.scanFile, sink.SavedRows());
    if (!header.ok()) {
        ShowWords(host, header.error());
        return std::nullopt;
    }
    if (const std::u16string state = SavedScanStateText(*header); !state.empty()) host.ShowNote(state);
    options.volume = options.volumeOverride.empty() ? header->volume.path : options.volumeOverride;
    auto saved = OpenSavedVolume(OpenNamedVolume, options.volume, *header, sink.Rows());
    if (!saved.ok()) {
        ShowWords(host, saved.error());
        return std::nullopt;
    }
    if (!saved->change.refusing.empty()) {
        const std::u16string text = AnotherVolumeText(header->volume, saved->now, saved->change);
        if (!options.force) {
            host.ShowMessage(MessageForm::Error, text + u"\nRefused; use --force to restore from it all the same.");
            return std::nullopt;
        }
        // A note is one line: each of the text's lines as one.
        std::size_t start = 0;
        for (std::size_t end = text.find(u'\n'); start <= text.size(); end = text.find(u'\n', start)) {
            if (end == std::u16string::npos) end = text.size();
            host.ShowNote(text.substr(start, end - start));
            start = end + 1;
        }
    } else if (saved->change.written) {
        host.ShowNote(messages::kVolumeWrittenSinceScan);
    }
    return saved->opened.head();
}

// The rows to restore from: the scan file's, or a fresh scan's.
std::optional<HeadCopy> RowsToRestore(CliHost& host, RestoreScanSink& sink, RestoreOptions& options,
                                      bool& interrupted) {
    if (!options.scanFile.empty()) return SavedRows(host, sink, options);
    return ScanForRows(host, sink, options, interrupted);
}

// A row number the scan does not have is a usage error that says how many rows there are.
bool RowsExist(std::FILE* err, const std::vector<std::size_t>& rows, std::size_t rowCount) {
    for (std::size_t row : rows) {
        if (row < rowCount) continue;
        std::fprintf(err, "There is no row %zu: the scan has %zu %s\n", row + 1, rowCount,
                     rowCount == 1 ? "row" : "rows");
        return false;
    }
    return true;
}

// The summary with each failure's and shortened row's name shown as a terminal may show it.
void PrintSummary(std::FILE* err, BatchRestoreSummary summary) {
    for (std::u16string& failure : summary.failures) failure = FromUtf8(TerminalText(failure));
    for (std::u16string& line : summary.shortened) line = FromUtf8(TerminalText(line));
    for (BatchRestoreSummary::SameData& same : summary.sameData)
        same.restoredAs = FromUtf8(TerminalText(same.restoredAs));
    std::fprintf(err, "%s\n", ToUtf8(summary.Text()).c_str());
}

// Ctrl-C between rows leaves the rest unrestored. On a terminal, a bar of the files and bytes
// done so far.
class InterruptibleBatch final : public BatchProgress {
public:
    InterruptibleBatch(bool& interrupted, std::FILE* err, const FoundFileIndex& rows,
                       const std::vector<std::size_t>& chosen)
        : interrupted_(interrupted), bar_(err), shown_(isatty(fileno(err)) != 0) {
        if (!shown_) return;
        bytesBefore_.reserve(chosen.size() + 1);
        bytesBefore_.push_back(0);
        for (std::size_t row : chosen) bytesBefore_.push_back(bytesBefore_.back() + rows[row].size);
        started_ = std::chrono::steady_clock::now();
        bar_.Start();
    }
    ~InterruptibleBatch() override { bar_.Clear(); }
    InterruptibleBatch(const InterruptibleBatch&) = delete;
    InterruptibleBatch& operator=(const InterruptibleBatch&) = delete;

    bool Step(std::uint64_t done, std::uint64_t count) override {
        if (shown_ && done < bytesBefore_.size()) {
            const std::uint64_t bytes = bytesBefore_[done], total = bytesBefore_.back();
            bar_.Draw(Permille(bytes, total),
                      std::to_string(done) + " of " + std::to_string(count) + " files, " +
                          ByteProgressText(bytes, total, std::chrono::steady_clock::now() - started_));
        }
        return !TakeInterrupt(interrupted_);
    }
    // Blanks the bar for the summary under it.
    void End() override { bar_.Clear(); }

private:
    bool& interrupted_;
    ProgressLine bar_;
    bool shown_;
    std::vector<std::uint64_t> bytesBefore_;  // the chosen rows' bytes before each one
    std::chrono::steady_clock::time_point started_;
};

int RunBatchRestore(RestoreOptions& options, CommandContext& context) {
    std::vector<std::size_t> rows;
    if (!options.all) {
        auto parsed = ParseRowList(options.rows);
        if (!parsed) {
            std::fprintf(context.err, "--rows takes row numbers and ranges such as 3,7-9\n");
            return kExitUsage;
        }
        rows = std::move(*parsed);
    }
    if (options.to == kStandardOutput) {
        std::fprintf(context.err, "--to takes a folder; standard output takes one file (ROW -o -)\n");
        return kExitUsage;
    }
    CliHost host(context.err);
    bool interrupted = false;
    RestoreScanSink scanned(host, interrupted);
    const std::optional<HeadCopy> head = RowsToRestore(host, scanned, options, interrupted);
    if (!head) return interrupted ? kExitCancelled : kExitFailure;
    // Row N is the N-th row the same scan with the same options lists.
    const std::vector<std::size_t> selected = options.selection.Select(scanned.Rows());
    if (options.all) {
        rows = selected;
    } else {
        if (!RowsExist(context.err, rows, selected.size())) return kExitUsage;
        for (std::size_t& row : rows) row = selected[row];
    }
    CommandEnvironment environment(host);
    FolderRestoreRequest request;
    request.volumePath = options.volume;
    request.through = head;
    request.folder = options.to;
    request.ontoVolumeAllowed = options.force;
    request.skipExisting = options.skipExisting;
    InterruptibleBatch progress(interrupted, context.err, scanned.Rows(), rows);
    const FolderRestoreReport report = RestoreListedRows(environment, scanned.Rows(), rows, request, progress);
    progress.End();
    if (report.needsConfirmation) {
        RefuseOntoVolume(host);
        return kExitFailure;
    }
    if (report.failure) {
        ShowWords(host, *report.failure);
        return kExitFailure;
    }
    const BatchRestoreSummary summary = report.Summary();
    PrintSummary(context.err, summary);
    if (interrupted) return kExitCancelled;
    // A row not written because an earlier one holds its data has no file of its own.
    return summary.failed == 0 && summary.skipped == 0 && summary.possiblyOverwritten == 0 &&
                   summary.NotWrittenAsSameData() == 0
               ? kExitSuccess
               : kExitFailure;
}

// Standard output as the restore's file. It is refused on a terminal (the file's bytes would
// drive it), when it is the volume's own file, and, without --force, when it lies on the
// scanned volume.
Result<std::unique_ptr<OutputSink>, std::u16string> StandardOutput(std::FILE* out, const RestoreOptions& options) {
    const int descriptor = fileno(out);
    if (isatty(descriptor) != 0)
        return std::u16string(u"Standard output is a terminal; redirect it to a file or a pipe to restore to it");
    struct stat output {
    }, volume{};
    if (::fstat(descriptor, &output) == 0 && ::stat(ParseVolumeName(options.volume).file.c_str(), &volume) == 0 &&
        output.st_dev == volume.st_dev && output.st_ino == volume.st_ino)
        return std::u16string(kOutputIsTheVolume);
    if (!options.force && DescriptorWritesOntoVolume(descriptor, options.volume))
        return std::u16string(kOutputOnScannedVolume) + u" Refused; use --force to restore there all the same.";
    std::fflush(out);
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return SystemErrorText(errno);
    return std::unique_ptr<OutputSink>(FdOutputFile::Adopt(fd));
}

// The named file as the restore's file, where it may be written.
std::unique_ptr<OutputSink> OutputFile(CliHost& host, const RestoreOptions& options) {
    switch (PlaceOfOutputFile(options.output, options.volume)) {
        case OutputPlace::IsTheVolume:
            host.ShowMessage(MessageForm::Error, kOutputIsTheVolume);
            return nullptr;
        case OutputPlace::OnTheVolume:
            if (!options.force) {
                RefuseOntoVolume(host);
                return nullptr;
            }
            break;
        case OutputPlace::Apart:
            break;
    }
    auto created = CreateOutputFile(OutputRequest::Restored(options.output));
    if (!created.ok()) {
        host.ShowLastError(created.error().code);
        return nullptr;
    }
    return std::move(created).value();
}

struct RowChoice {
    std::optional<FoundFile> file;  // the row's own copy: the restore outlives no scan, but reads it whole
    int status = kExitSuccess;      // when there is no file: why
};

std::string VolumeKindOf(const FoundFileIndex& rows) {
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (rows[row].Locator().As<CarvedExtentLocator>() == nullptr) return std::string(RowIdKind(RowId(rows[row])));
    return {};
}

// The row an id names. The scan was fresh: a row with that id is a deleted entry that still
// lies there now. None is a stale id, or one of another volume or file system.
RowChoice RowOfId(std::FILE* err, const RestoreOptions& options, const FoundFileIndex& rows) {
    std::vector<std::size_t> matches;
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (RowId(rows[row]) == options.id) matches.push_back(row);
    if (matches.size() == 1) return {rows.Copy(matches.front())};
    const std::string id = TerminalTextUtf8(options.id);
    const std::string volume = TerminalTextUtf8(options.volume);
    if (matches.size() > 1) {
        std::fprintf(err, "%zu rows of %s have the id %s\n", matches.size(), volume.c_str(), id.c_str());
        return {std::nullopt, kExitUsage};
    }
    const std::string kind = VolumeKindOf(rows);
    const std::string_view idKind = RowIdKind(options.id);
    const bool otherKind =
        !kind.empty() && idKind != kind && idKind != "carved" && !(kind == "ntfs" && idKind == "ntfs-prev");
    if (otherKind)
        std::fprintf(err, "The id %s is not of this volume: the rows of %s have %s: ids\n", id.c_str(), volume.c_str(),
                     kind.c_str());
    else
        std::fprintf(err,
                     "%s lists no deleted file with the id %s: the entry there is gone or is another file now, or the "
                     "id is of another volume\n",
                     volume.c_str(), id.c_str());
    return {std::nullopt, kExitFailure};
}

// The row a path names among the rows chosen; several are listed for the user to choose by id.
RowChoice RowOfPath(std::FILE* err, const RestoreOptions& options, const FoundFileIndex& rows,
                    const std::vector<std::size_t>& selected) {
    const std::u16string path = FromUtf8(options.path);
    std::vector<std::size_t> matches;
    for (std::size_t at = 0; at < selected.size(); ++at)
        if (PathNamesRow(path, rows[selected[at]])) matches.push_back(at);
    if (matches.size() == 1) return {rows.Copy(selected[matches.front()])};
    const std::string shown = TerminalTextUtf8(options.path);
    if (matches.empty()) {
        std::fprintf(err, "No deleted file has the path %s\n", shown.c_str());
        return {std::nullopt, kExitFailure};
    }
    std::fprintf(err, "%zu deleted files have the path %s; restore one by its row or --id:\n", matches.size(),
                 shown.c_str());
    for (std::size_t at : matches) {
        const RowView file = rows[selected[at]];
        std::fprintf(err, "  row %zu  --id %s  %s  %llu bytes\n", at + 1, TerminalTextUtf8(RowId(file)).c_str(),
                     TerminalText(RowPath(file)).c_str(), static_cast<unsigned long long>(file.size));
    }
    return {std::nullopt, kExitUsage};
}

// The row the arguments name: by --id among every row, by --path or by ROW among the rows
// the selection options let through, numbered as scan numbers them.
RowChoice ChooseRow(std::FILE* err, const RestoreOptions& options, const FoundFileIndex& rows) {
    if (!options.id.empty()) return RowOfId(err, options, rows);
    const std::vector<std::size_t> selected = options.selection.Select(rows);
    if (!options.path.empty()) return RowOfPath(err, options, rows, selected);
    if (!RowsExist(err, {options.row - 1}, selected.size())) return {std::nullopt, kExitUsage};
    return {rows.Copy(selected[options.row - 1])};
}

int RunRestore(RestoreOptions& options, CommandContext& context) {
    if (LooksLikeScanFile(options.volume)) options.scanFile = options.volume;
    if (!options.volumeOverride.empty() && options.scanFile.empty()) {
        std::fprintf(context.err, "--volume names the volume of a scan file; %s is not one\n",
                     TerminalTextUtf8(options.volume).c_str());
        return kExitUsage;
    }
    if (options.all || !options.rows.empty()) return RunBatchRestore(options, context);
    const bool toStandardOutput = options.output == kStandardOutput;
    std::error_code ignored;
    // A symbolic link at the name is not looked through here: the creation refuses it.
    const auto existing = std::filesystem::symlink_status(options.output, ignored);
    if (!toStandardOutput && !options.force && std::filesystem::exists(existing) &&
        !std::filesystem::is_symlink(existing)) {
        std::fprintf(context.err, "%s already exists; use --force to replace it\n",
                     TerminalTextUtf8(options.output).c_str());
        return kExitFailure;
    }
    CliHost host(context.err);
    bool interrupted = false;
    RestoreScanSink scanned(host, interrupted);
    const std::optional<HeadCopy> head = RowsToRestore(host, scanned, options, interrupted);
    if (!head) return interrupted ? kExitCancelled : kExitFailure;
    const RowChoice choice = ChooseRow(context.err, options, scanned.Rows());
    if (!choice.file) return choice.status;
    const FoundFile& file = *choice.file;
    std::unique_ptr<OutputSink> output;
    if (toStandardOutput) {
        auto standard = StandardOutput(context.out, options);
        if (!standard.ok()) {
            host.ShowMessage(MessageForm::Error, standard.error());
            return kExitFailure;
        }
        output = std::move(standard).value();
    } else {
        output = OutputFile(host, options);
        if (!output) return kExitFailure;
    }
    auto opened = OpenVolumeSpec(OpenNamedVolume, options.volume, head);
    if (!opened.ok()) {
        ShowWords(host, opened.error());
        return kExitFailure;
    }
    // Ctrl-C stops the copy; the output, dropped unkept, leaves nothing under its name.
    ProgressLine bar(context.err);
    const bool barShown = isatty(fileno(context.err)) != 0;
    if (barShown) bar.Start();
    const auto started = std::chrono::steady_clock::now();
    ProgressBy progress([&](std::uint64_t written, std::uint64_t total) {
        if (barShown)
            bar.Draw(Permille(written, total),
                     ByteProgressText(written, total, std::chrono::steady_clock::now() - started));
        return !TakeInterrupt(interrupted);
    });
    const RestoreReport report = RestoreRow(*opened->volume, opened->bootSector, file, *output, &progress);
    bar.Clear();
    if (report.outcome == ReadOutcome::Cancelled) return kExitCancelled;
    // The status is the restore's own: the scan's warnings were shown, but the row is whole
    // when its report says so.
    TellRestoreReport(host, file, report);
    return report.Whole() ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand(
        "restore",
        "Restore the row ROW of a fresh scan of VOLUME into OUTPUT, or many rows (--all, --rows) into a folder "
        "(--to) with their folders, long names and modification times. Rows are numbered as 'scan' with the same "
        "--find, --deep and filter options numbers them; --id and --path name a row whatever the filters.");
    restore
        ->add_option("VOLUME", options->volume,
                     "block device, image file, IMAGE#N or IMAGE@START; or a scan file (scan --save), whose "
                     "rows are restored from the volume it names once that volume is found unchanged")
        ->required();
    restore->add_option("--volume", options->volumeOverride,
                        "with a scan file: restore from this volume (a copy, an image of it) instead of the one the "
                        "file names; it must be the same volume");
    auto* row =
        restore->add_option("ROW", options->row, "row number from 'kestrova-cli scan' (from 1)")
            ->check(CLI::Validator(
                [](std::string& text) { return text == "0" ? std::string("row numbers start at 1") : std::string(); },
                ""));
    auto* output = restore->add_option("-o,--output", options->output,
                                       "file to write the restored bytes to; - for standard output (not a "
                                       "terminal). A symbolic link at that name is refused.");
    auto* all = restore->add_flag("--all", options->all, "restore every row");
    auto* rows = restore->add_option("--rows", options->rows, "restore these rows: 3,7-9");
    auto* to = restore->add_option("--to", options->to, "folder to restore --all or --rows into");
    auto* id = restore->add_option("--id", options->id,
                                   "restore the row of this id (scan --json's \"id\", such as fat32:1073408) into "
                                   "OUTPUT; refused when the entry there is no longer that deleted file");
    auto* path = restore->add_option("--path", options->path,
                                     "restore the deleted file of this path (/DCIM/IMG_0006.JPG; long or short name, "
                                     "any case) into OUTPUT; several matches are listed (exit status 2)");
    options->selection.AddTo(*restore, "number only");
    auto* skipExisting = restore->add_flag(
        "--skip-existing", options->skipExisting,
        "with --to: leave alone a file that is already there with a row's name, size and contents (counted "
        "\"already there\"), so a stopped batch run again finishes it");
    restore->add_flag("--force", options->force,
                      "replace OUTPUT when it exists; restore onto the scanned volume all the same; restore from a "
                      "scan file whose volume changed all the same");
    all->excludes(rows)->excludes(row)->excludes(output)->needs(to);
    rows->excludes(row)->excludes(output)->needs(to);
    row->needs(output);
    id->excludes(row)->excludes(path)->excludes(all)->excludes(rows)->needs(output);
    path->excludes(row)->excludes(all)->excludes(rows)->needs(output);
    to->excludes(row);
    skipExisting->needs(to);
    restore->callback([options, all, rows, row, id, path, output, &context] {
        const bool oneRow = row->count() + id->count() + path->count() > 0;
        if (all->count() == 0 && rows->count() == 0 && !oneRow)
            throw CLI::ValidationError("ROW",
                                       "give ROW, --id or --path with -o OUTPUT, or --all/--rows with --to FOLDER");
        if (output->count() > 0 && !oneRow)
            throw CLI::ValidationError("--output", "names the file of ROW, --id or --path");
        (void)options->selection.Filter();  // a malformed filter is a usage error before any scan
        context.exitStatus = RunRestore(*options, context);
    });
}

}  // namespace kestrova::cli
