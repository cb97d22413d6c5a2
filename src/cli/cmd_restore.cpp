#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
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
};

int RunRestore(const RestoreOptions& options) {
    std::error_code ignored;
    if (!options.force && std::filesystem::exists(options.output, ignored)) {
        std::fprintf(stderr, "%s already exists; use --force to replace it\n", options.output.c_str());
        return 1;
    }
    CliHost host(stdout, stderr);
    RecoverySession session(host);
    // The rows come from a fresh scan of the same volume, as the window's list would.
    host.quietResults = true;
    CommandOutcome scanned = options.findGiven ? session.OnFindFile(FromUtf8(options.find), options.volume)
                                               : session.OnScanDisk(options.volume);
    if (scanned != CommandOutcome::Done) return 1;
    host.quietResults = false;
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
        "restore", "Restore the row ROW (as 'scan' numbers it) of a fresh scan of VOLUME into OUTPUT.");
    restore->add_option("VOLUME", options->volume, "block device or image file")->required();
    restore->add_option("ROW", options->row, "row number from 'kestrova-cli scan'")->required();
    restore->add_option("-o,--output", options->output, "file to write the restored bytes to")->required();
    auto* find = restore->add_option("--find", options->find, "number the rows of a scan with this filter");
    restore->add_flag("--force", options->force, "replace OUTPUT when it exists");
    restore->callback([options, find, &context] {
        options->findGiven = find->count() > 0;
        context.exitStatus = RunRestore(*options);
    });
}

}  // namespace kestrova::cli
