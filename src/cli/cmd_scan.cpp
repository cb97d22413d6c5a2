#include <unistd.h>
#include <cstdio>
#include <memory>

#include "base/format_text.h"
#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "host/messages.h"
#include "json_writer.h"
#include "recovery/found_file_export.h"
#include "recovery/lost_partitions.h"
#include "recovery/operations.h"
#include "recovery/problem_words.h"
#include "recovery/saved_scan.h"
#include "row_selection.h"
#include "scan_sink.h"
#include "terminal_text.h"
#include "volume/boot_sector.h"
#include "volume/partition_table.h"
#include "volume/partition_volume.h"
#include "volume/volume_name.h"

namespace kestrova::cli {

namespace {

struct ScanCommandOptions {
    std::string volume;
    RowSelection selection;
    bool json = false;
    bool csv = false;
    std::string save;    // the scan file to write as the scan goes
    std::string resume;  // the scan file of a deep scan to go on with
};

// What one scan reads and where it keeps what it finds.
struct ScanRun {
    std::string volume;
    ScanOptions scan;
    std::optional<ScanFileWriter> writer;
    // Going on with a saved scan: the rows it had closed, and where.
    std::vector<FoundFile> carried;
    std::uint64_t closedBefore = 0;
};

// An image of a whole disk begins with a partition table, not a file system: point at its
// partitions, which are volumes of their own.
// A whole disk whose table is gone: the volumes the quick search finds where volumes start.
void HintAtLostVolumes(std::FILE* err, const std::string& volume) {
    if (ParseVolumeName(volume).kind != VolumeName::Kind::Whole) return;
    auto disk = OpenVolumePath(volume);
    if (!disk.ok()) return;
    auto table = ReadPartitionTable(**disk);
    const LostVolumes lost = FindLostVolumes(**disk, table.ok() ? &table.value() : nullptr, LostSearchDepth::Quick);
    if (lost.volumes.empty()) return;
    std::fprintf(err, "%s holds no partition table, but volumes were found on it; scan one of them:\n", volume.c_str());
    for (const FoundVolume& found : lost.volumes)
        std::fprintf(err, "  %s (%s)\n", LostVolumeName(volume, found).c_str(), ClassifiedKindName(found.kind));
}

void HintAtPartitions(std::FILE* err, const std::string& volume) {
    auto partitions = ListPartitionVolumes(volume);
    // A failed listing and an empty one are treated alike: both fall back to the search for lost
    // volumes.
    if (!partitions.ok() || partitions->empty()) {
        HintAtLostVolumes(err, volume);
        return;
    }
    std::fprintf(err, "%s holds a partition table; scan one of its partitions:\n", volume.c_str());
    for (const PartitionVolume& partition : partitions.value())
        std::fprintf(err, "  %s (%s)\n", partition.path.c_str(), partition.fileSystem.c_str());
}

// The count message of the rows the filter lets through, as the window's status line counts
// what its filter shows; a cancelled scan's counts every row it listed, so that its rows never
// pass for all there are.
std::u16string CountMessage(const ScanReport& report, std::size_t listed, std::size_t shown) {
    if (report.outcome == ReadOutcome::Cancelled) return FormatCancelledCountMessage(static_cast<std::int64_t>(listed));
    return FormatCountMessage(static_cast<std::int64_t>(shown));
}

// The rows printed: those a filter picked, or (shown null) every row.
void WriteRows(CommandContext& context, const ScanCommandOptions& options, const FoundFileIndex& rows,
               const std::vector<std::size_t>* shown) {
    const TextWriter write = [&context](std::string_view text) { WriteOutput(context, text); };
    if (options.json) {
        WriteFoundFilesJson(rows, shown, write);
        return;
    }
    if (options.csv) {
        WriteFoundFilesCsv(rows, shown, write);
        return;
    }
    // Rows are written 64 KiB at a time: a million rows are a few hundred writes.
    constexpr std::size_t kBatchBytes = 64 * 1024;
    std::string batch;  // reused from batch to batch
    batch.reserve(kBatchBytes + 4096);
    const std::size_t count = shown ? shown->size() : rows.size();
    for (std::size_t at = 0; at < count; ++at) {
        AppendRowLine(batch, rows[shown ? (*shown)[at] : at], at + 1);
        batch += '\n';
        if (batch.size() >= kBatchBytes || at + 1 == count) {
            WriteOutput(context, batch);
            batch.clear();
        }
    }
}

// The rows of a saved scan, listed as its scan listed them: the same filters and numbering.
int ListSavedScan(const ScanCommandOptions& options, CommandContext& context) {
    CliHost host(context.err);
    if (!options.save.empty()) {
        std::fprintf(context.err, "%s is a scan file already; --save takes a volume to scan\n",
                     TerminalTextUtf8(options.volume).c_str());
        return kExitUsage;
    }
    FoundFileIndex rows;
    auto header = LoadScanFile(options.volume, rows);
    if (!header.ok()) {
        ShowWords(host, header.error());
        return kExitFailure;
    }
    if (options.selection.deep && header->depth != ScanDepth::Deep) {
        std::fprintf(context.err, "%s holds a plain scan, not a deep one\n", TerminalTextUtf8(options.volume).c_str());
        return kExitUsage;
    }
    if (const std::u16string state = SavedScanStateText(*header); !state.empty()) host.ShowNote(state);
    const RowFilter filter = options.selection.Filter();
    std::vector<std::size_t> shown;
    if (!filter.IsEmpty()) shown = SelectRows(rows, filter);
    ScanReport report;
    report.outcome = header->state == SavedScanState::Done ? ReadOutcome::Done : ReadOutcome::Cancelled;
    host.ShowMessage(MessageForm::Product,
                     CountMessage(report, rows.size(), filter.IsEmpty() ? rows.size() : shown.size()));
    WriteRows(context, options, rows, filter.IsEmpty() ? nullptr : &shown);
    FlushOutput(context);
    return kExitSuccess;
}

// The scan file for --save, made before the scan starts: never on the volume scanned (its pages
// would land on the deleted files' clusters), never over another file.
std::optional<ScanFileWriter> StartScanFile(CliHost& host, const ScanCommandOptions& options) {
    switch (PlaceOfOutputFile(options.save, options.volume)) {
        case OutputPlace::IsTheVolume:
            host.ShowMessage(MessageForm::Error, messages::kOutputIsTheVolume);
            return std::nullopt;
        case OutputPlace::OnTheVolume:
            host.ShowMessage(MessageForm::Error, messages::kScanFileOnScannedVolume);
            return std::nullopt;
        case OutputPlace::Apart:
            break;
    }
    auto header = HeaderForScan(OpenNamedVolume, options.volume, options.selection.Scan());
    if (!header.ok()) {
        ShowWords(host, header.error());
        return std::nullopt;
    }
    auto writer = ScanFileWriter::Create(options.save, *header);
    if (!writer.ok()) {
        ShowWords(host, ScanFileWords(writer.error()));
        return std::nullopt;
    }
    return std::move(writer).value();
}

// The saved deep scan to go on with: its volume found unchanged, the rows it had closed kept
// (in the file too) and the rest scanned from the offset it had closed everything before.
std::optional<ScanRun> ResumeRun(CliHost& host, const ScanCommandOptions& options) {
    FoundFileIndex saved;
    auto header = LoadScanFile(options.resume, saved);
    if (!header.ok()) {
        ShowWords(host, header.error());
        return std::nullopt;
    }
    if (header->depth != ScanDepth::Deep || header->state == SavedScanState::Done) {
        host.ShowMessage(MessageForm::Error, header->depth != ScanDepth::Deep ? messages::kResumesOnlyDeepScans
                                                                              : messages::kScanAlreadyEnded);
        return std::nullopt;
    }
    auto volume = OpenSavedVolume(OpenNamedVolume, header->volume.path, *header, saved);
    if (!volume.ok()) {
        ShowWords(host, volume.error());
        return std::nullopt;
    }
    if (!volume->change.Same()) {
        host.ShowMessage(MessageForm::Error, AnotherVolumeText(header->volume, volume->now, volume->change));
        return std::nullopt;
    }
    ScanRun run;
    run.volume = header->volume.path;
    run.scan.depth = ScanDepth::Deep;
    run.scan.filter = header->filter;
    run.scan.resumeFrom = header->closedBefore;
    run.closedBefore = header->closedBefore;
    for (const RowView& file : saved)
        if (static_cast<std::uint64_t>(file.entryPosition) < header->closedBefore) run.carried.push_back(file.Copy());
    auto writer = ScanFileWriter::Reopen(options.resume);
    if (writer.ok()) {
        const std::vector<FoundFile>& kept = run.carried;
        auto replaced = writer->ReplaceRows([&kept](std::size_t at) -> RowView { return kept[at]; }, kept.size());
        if (replaced.ok()) {
            run.writer = std::move(writer).value();
            return run;
        }
        ShowWords(host, ScanFileWords(replaced.error()));
        return std::nullopt;
    }
    ShowWords(host, ScanFileWords(writer.error()));
    return std::nullopt;
}

int ScanAndList(const ScanCommandOptions& options, CommandContext& context, CliHost& host, ScanRun& run) {
    std::FILE* err = context.err;
    TerminalScanSink sink(host, run.volume);
    std::optional<SavingScanSink> saving;
    if (run.writer) saving.emplace(sink, *run.writer, std::move(run.carried), run.closedBefore);
    RowScanSink& target = saving ? static_cast<RowScanSink&>(*saving) : sink;
    InstallInterruptHandler();
    // --find-exact is the reader's own filter (the window's Find); empty, it lists every row.
    const ScanReport report = ScanVolume(OpenNamedVolume, run.volume, run.scan, target);
    if (report.failure) ShowWords(host, *report.failure);
    bool saveFailed = false;
    if (saving)
        if (const auto failure = saving->Finish(report)) {
            ShowWords(host, ScanFileWords(*failure));
            saveFailed = true;
        }
    // A whole disk's deep scan carved around its volumes: where their files are to be found.
    if (report.listed && !report.volumesToScan.empty()) host.ShowNote(VolumesToScanText(report.volumesToScan));
    sink.EndProgress();
    // The filter is applied to the scan's rows, as the window's filter bar is: the count and the
    // row numbers are those of the rows it lets through. The rows are printed once the scan has
    // ended: an NTFS row's folder is known only then.
    const FoundFileIndex& rows = sink.Rows();
    // Without a filter every row is shown, and no list of 8 bytes a row is made to say so.
    const RowFilter filter = options.selection.Filter();
    std::vector<std::size_t> shown;
    if (!filter.IsEmpty()) shown = SelectRows(rows, filter);
    const std::size_t shownCount = filter.IsEmpty() ? rows.size() : shown.size();
    if (report.listed) host.ShowMessage(MessageForm::Product, CountMessage(report, rows.size(), shownCount));
    WriteRows(context, options, rows, filter.IsEmpty() ? nullptr : &shown);
    FlushOutput(context);
    const bool failed = report.failure || !report.listed || report.outcome == ReadOutcome::Failed;
    // The hints open the device again: after a refusal (a wrong or cancelled password) they
    // would ask for the password twice more, only to be refused again.
    if (failed && !host.accessRefused() && options.resume.empty()) HintAtPartitions(err, run.volume);
    if (sink.interrupted()) return kExitCancelled;
    return failed || saveFailed || sink.failed() || report.outcome != ReadOutcome::Done ? kExitFailure : kExitSuccess;
}

int RunScan(const ScanCommandOptions& options, CommandContext& context) {
    if (options.resume.empty() && LooksLikeScanFile(options.volume)) return ListSavedScan(options, context);
    CliHost host(context.err);
    host.showProgressBar = !options.json && !options.csv && isatty(fileno(context.err)) != 0;
    if (!options.resume.empty()) {
        std::optional<ScanRun> run = ResumeRun(host, options);
        if (!run) return kExitFailure;
        return ScanAndList(options, context, host, *run);
    }
    ScanRun run;
    run.volume = options.volume;
    run.scan = options.selection.Scan();
    if (!options.save.empty()) {
        run.writer = StartScanFile(host, options);
        if (!run.writer) return kExitFailure;
    }
    return ScanAndList(options, context, host, run);
}

}  // namespace

void AddScanCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<ScanCommandOptions>();
    CLI::App* scan = app.add_subcommand(
        "scan",
        "List the deleted files of VOLUME: one line per row (row number, name, size in KiB/MiB/GiB, time, folder, long "
        "name, condition; control characters in names shown as escapes), then the count message "
        "(\"12 files found\") on stderr.");
    scan->add_option("VOLUME", options->volume,
                     "block device, image file, IMAGE#N or IMAGE@START; or a scan file (--save), whose rows are "
                     "listed as its scan listed them");
    options->selection.AddTo(*scan, "list only");
    auto* json = scan->add_flag("--json", options->json, "print the rows as one JSON array for scripts");
    scan->add_flag("--csv", options->csv, "print the rows as CSV (RFC 4180, a header line first)")->excludes(json);
    scan->add_option("--save", options->save,
                     "keep the scan in this new file (a SQLite database) as it runs, for listing and restoring "
                     "later without scanning again; not on the volume scanned");
    auto* resume = scan->add_option("--resume", options->resume,
                                    "go on with the deep scan kept in this scan file from where it stopped, on the "
                                    "volume it names, writing on into the file");
    scan->callback([options, resume, &context] {
        if (options->volume.empty() && resume->count() == 0) throw CLI::RequiredError("VOLUME");
        if (!options->volume.empty() && resume->count() > 0)
            throw CLI::ValidationError("--resume", "goes on with the volume its file names; give no VOLUME with it");
        if (resume->count() > 0 && !options->save.empty())
            throw CLI::ValidationError("--resume", "writes on into its own file; --save is not for it");
        context.exitStatus = RunScan(*options, context);
    });
}

}  // namespace kestrova::cli
