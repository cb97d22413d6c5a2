#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "recovery/batch_restore.h"
#include "recovery/session.h"

namespace kestrova::cli {

namespace {

struct RestoreOptions {
    std::string volume;
    std::size_t row = 0;
    std::string output;
    std::string find;
    bool findGiven = false;
    bool force = false;
    bool all = false;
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

// The rows come from a fresh scan of the same volume, as the window's list would.
bool ScanForRows(RecoverySession& session, CliHost& host, const RestoreOptions& options) {
    host.quietResults = true;
    CommandOutcome scanned = options.findGiven ? session.OnFindFile(FromUtf8(options.find), options.volume)
                                               : session.OnScanDisk(options.volume);
    host.quietResults = false;
    return scanned == CommandOutcome::Done;
}

int RunBatchRestore(const RestoreOptions& options) {
    std::vector<std::size_t> rows;
    if (!options.all) {
        auto parsed = ParseRowList(options.rows);
        if (!parsed) {
            std::fprintf(stderr, "--rows takes row numbers and ranges such as 3,7-9\n");
            return 2;
        }
        rows = std::move(*parsed);
    }
    CliHost host(stderr);
    host.assumeYes = options.force;
    host.declineConfirmations = !options.force;
    RecoverySession session(host);
    host.onCancel = [&session] { session.Cancel(); };
    if (!ScanForRows(session, host, options)) return 1;
    if (options.all)
        for (std::size_t row = 0; row < session.foundFiles().size(); ++row) rows.push_back(row);
    InstallInterruptHandler();
    BatchRestoreSummary summary;
    CommandOutcome outcome = RestoreRowsToFolder(session, options.volume, rows, options.to, summary);
    if (outcome != CommandOutcome::Done) return 1;
    std::fprintf(stderr, "%s\n", ToUtf8(summary.Text()).c_str());
    return summary.failed == 0 && summary.skipped == 0 ? 0 : 1;
}

int RunRestore(const RestoreOptions& options) {
    if (options.all || !options.rows.empty()) return RunBatchRestore(options);
    std::error_code ignored;
    if (!options.force && std::filesystem::exists(options.output, ignored)) {
        std::fprintf(stderr, "%s already exists; use --force to replace it\n", options.output.c_str());
        return 1;
    }
    CliHost host(stderr);
    host.assumeYes = options.force;
    host.declineConfirmations = !options.force;
    RecoverySession session(host);
    if (!ScanForRows(session, host, options)) return 1;
    host.saveFileName = options.output;
    std::optional<std::size_t> selected;
    if (options.row >= 1 && options.row <= session.foundFiles().size()) selected = options.row - 1;
    CommandOutcome restored = session.OnRestoreFile(selected, options.volume);
    return restored == CommandOutcome::Done && !host.failureShown() ? 0 : 1;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<RestoreOptions>();
    CLI::App* restore = app.add_subcommand(
        "restore",
        "Restore the row ROW (as 'scan' numbers it) of a fresh scan of VOLUME into OUTPUT, or many rows "
        "(--all, --rows) into a folder (--to) with their folders, long names and modification times.");
    restore->add_option("VOLUME", options->volume, "block device or image file")->required();
    auto* row = restore->add_option("ROW", options->row, "row number from 'kestrova-cli scan'");
    auto* output = restore->add_option("-o,--output", options->output, "file to write the restored bytes to");
    auto* all = restore->add_flag("--all", options->all, "restore every row");
    auto* rows = restore->add_option("--rows", options->rows, "restore these rows: 3,7-9");
    auto* to = restore->add_option("--to", options->to, "folder to restore --all or --rows into");
    auto* find = restore->add_option("--find", options->find, "number the rows of a scan with this filter");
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
