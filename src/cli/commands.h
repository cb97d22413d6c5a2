// The subcommands of kestrova-cli. Each file adds its own subcommand to the app; the action
// runs after parsing and stores the exit status.
#pragma once

#include <CLI/CLI.hpp>

namespace kestrova::cli {

struct CommandContext {
    int exitStatus = 0;
};

void AddScanCommand(CLI::App& app, CommandContext& context);
void AddRestoreCommand(CLI::App& app, CommandContext& context);
void AddDisksCommand(CLI::App& app, CommandContext& context);
void AddImageCommand(CLI::App& app, CommandContext& context);
void AddPartitionsCommand(CLI::App& app, CommandContext& context);

// Runs kestrova-cli with these arguments, writing to out and err; returns the exit status.
int RunCli(int argc, const char* const* argv);

}  // namespace kestrova::cli
