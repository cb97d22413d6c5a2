#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "recovery/batch_restore.h"
#include "recovery/output_safety.h"
#include "recovery/session.h"
#include "terminal_text.h"
#include "volume/fd_volume.h"

namespace kestrova::cli {

namespace {

// "-o -": the restored bytes go to standard output.
constexpr char kStandardOutput[] = "-";
constexpr char kStandardOutputName[] = "/dev/stdout";

struct RestoreOptions {
    std::string volume;
    std::size_t row = 0;
    std::string output;
    std::string find;
    bool findGiven = false;
    bool force = false;
    bool all = false;
    bool deep = false;
    std::string rows;  // "3,7-9"
    std::string to;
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

// The rows come from a fresh scan of the same volume, as the window's list would. Its
// warnings reach stderr; its count message does not. Ctrl-C cancels the scan.
bool ScanForRows(RecoverySession& session, CliHost& host, const RestoreOptions& options, bool& interrupted) {
    host.onCancel = [&] {
        interrupted = true;
        session.Cancel();
    };
    InstallInterruptHandler();
    host.quietResults = true;
    const ScanDepth depth = options.deep ? ScanDepth::Deep : ScanDepth::Normal;
    CommandOutcome scanned = options.findGiven ? session.OnFindFile(FromUtf8(options.find), options.volume, depth)
                             : options.deep    ? session.OnDeepScanDisk(options.volume)
                                               : session.OnScanDisk(options.volume);
    host.quietResults = false;
    return scanned == CommandOutcome::Done && !interrupted;
}

// A row number the scan does not have is a usage error that says how many rows there are.
bool RowsExist(const std::vector<std::size_t>& rows, std::size_t rowCount) {
    for (std::size_t row : rows) {
        if (row < rowCount) continue;
        std::fprintf(stderr, "There is no row %zu: the scan has %zu %s\n", row + 1, rowCount,
                     rowCount == 1 ? "row" : "rows");
        return false;
    }
    return true;
}

// The summary with each failure's name shown as a terminal may show it.
void PrintSummary(BatchRestoreSummary summary) {
    for (std::u16string& failure : summary.failures) failure = FromUtf8(TerminalText(failure));
    std::fprintf(stderr, "%s\n", ToUtf8(summary.Text()).c_str());
}

int RunBatchRestore(const RestoreOptions& options) {
    std::vector<std::size_t> rows;
    if (!options.all) {
        auto parsed = ParseRowList(options.rows);
        if (!parsed) {
            std::fprintf(stderr, "--rows takes row numbers and ranges such as 3,7-9\n");
            return kExitUsage;
        }
        rows = std::move(*parsed);
    }
    if (options.to == kStandardOutput) {
        std::fprintf(stderr, "--to takes a folder; standard output takes one file (ROW -o -)\n");
        return kExitUsage;
    }
    CliHost host(stderr);
    host.assumeYes = options.force;
    host.declineConfirmations = !options.force;
    RecoverySession session(host);
    bool interrupted = false;
    if (!ScanForRows(session, host, options, interrupted)) return interrupted ? kExitCancelled : kExitFailure;
    const std::size_t rowCount = session.foundFiles().size();
    if (options.all)
        for (std::size_t row = 0; row < rowCount; ++row) rows.push_back(row);
    else if (!RowsExist(rows, rowCount))
        return kExitUsage;
    BatchRestoreSummary summary;
    CommandOutcome outcome = RestoreRowsToFolder(session, options.volume, rows, options.to, summary);
    if (outcome != CommandOutcome::Done) return kExitFailure;
    PrintSummary(summary);
    if (interrupted) return kExitCancelled;
    return summary.failed == 0 && summary.skipped == 0 && summary.possiblyOverwritten == 0 ? kExitSuccess
                                                                                           : kExitFailure;
}

// Standard output as the restore's file. It is refused on a terminal (the file's bytes would
// drive it) and, without --force, when it is redirected onto the scanned volume.
bool UseStandardOutput(RecoverySession& session, CliHost& host, const RestoreOptions& options) {
    if (isatty(STDOUT_FILENO) != 0) {
        std::fprintf(stderr, "Standard output is a terminal; redirect it to a file or a pipe to restore to it\n");
        return false;
    }
    if (DescriptorWritesOntoVolume(STDOUT_FILENO, options.volume) && !host.AskConfirmation(kOutputOnScannedVolume))
        return false;
    // The Save dialog's answer names a file in /dev, which is never on a scanned volume, so the
    // folder check of the restore itself stays quiet; the check above has judged the real one.
    host.saveFileName = kStandardOutputName;
    session.createOutput = [](const std::string&) -> Result<std::unique_ptr<OutputSink>> {
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return SystemError(errno, "standard output");
        return std::unique_ptr<OutputSink>(FdOutputFile::Adopt(fd));
    };
    return true;
}

int RunRestore(const RestoreOptions& options) {
    if (options.all || !options.rows.empty()) return RunBatchRestore(options);
    const bool toStandardOutput = options.output == kStandardOutput;
    std::error_code ignored;
    // A symbolic link at the name is not looked through here: the creation refuses it.
    const auto existing = std::filesystem::symlink_status(options.output, ignored);
    if (!toStandardOutput && !options.force && std::filesystem::exists(existing) &&
        !std::filesystem::is_symlink(existing)) {
        std::fprintf(stderr, "%s already exists; use --force to replace it\n",
                     TerminalTextUtf8(options.output).c_str());
        return kExitFailure;
    }
    CliHost host(stderr);
    host.assumeYes = options.force;
    host.declineConfirmations = !options.force;
    RecoverySession session(host);
    bool interrupted = false;
    if (!ScanForRows(session, host, options, interrupted)) return interrupted ? kExitCancelled : kExitFailure;
    // A restore cannot be cancelled once it runs; Ctrl-C from here on ends the program.
    RestoreDefaultInterrupt();
    if (!RowsExist({options.row - 1}, session.foundFiles().size())) return kExitUsage;
    if (toStandardOutput) {
        if (!UseStandardOutput(session, host, options)) return kExitFailure;
    } else {
        host.saveFileName = options.output;
    }
    // The status is the restore's own: the scan's warnings were shown, but the row is whole
    // when its restore shows no failure.
    host.ForgetFailures();
    CommandOutcome restored = session.OnRestoreFile(options.row - 1, options.volume);
    return restored == CommandOutcome::Done && !host.failureShown() ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand(
        "restore",
        "Restore the row ROW (as 'scan' numbers it) of a fresh scan of VOLUME into OUTPUT, or many rows "
        "(--all, --rows) into a folder (--to) with their folders, long names and modification times.");
    restore->add_option("VOLUME", options->volume, "block device, image file, IMAGE#N or IMAGE@START")->required();
    auto* row = restore->add_option("ROW", options->row, "row number from 'kestrova-cli scan' (from 1)")
                    ->check(CLI::PositiveNumber);
    auto* output = restore->add_option("-o,--output", options->output,
                                       "file to write the restored bytes to; - for standard output (not a "
                                       "terminal). A symbolic link at that name is refused.");
    auto* all = restore->add_flag("--all", options->all, "restore every row");
    auto* rows = restore->add_option("--rows", options->rows, "restore these rows: 3,7-9");
    auto* to = restore->add_option("--to", options->to, "folder to restore --all or --rows into");
    auto* find = restore->add_option("--find", options->find, "number the rows of a scan with this filter");
    restore->add_flag("--deep", options->deep, "number the rows of a deep scan (scan --deep)");
    restore->add_flag("--force", options->force,
                      "replace OUTPUT when it exists; restore onto the scanned volume all the same");
    all->excludes(rows)->excludes(row)->excludes(output)->needs(to);
    rows->excludes(row)->excludes(output)->needs(to);
    row->needs(output);
    output->needs(row);
    to->excludes(row);
    restore->callback([options, find, all, rows, row, &context] {
        if (all->count() == 0 && rows->count() == 0 && row->count() == 0)
            throw CLI::ValidationError("ROW", "give ROW with -o OUTPUT, or --all/--rows with --to FOLDER");
        options->findGiven = find->count() > 0;
        context.exitStatus = RunRestore(*options);
    });
}

}  // namespace kestrova::cli
