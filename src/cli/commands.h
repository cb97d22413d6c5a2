// The subcommands of kestrova-cli. Each file adds its own subcommand to the app; the action
// runs after parsing, writes to the context's streams and stores the exit status.
#pragma once

#include <cstdio>
#include <string_view>

#include <CLI/CLI.hpp>

namespace kestrova::cli {

// The exit statuses that scripts can rely on.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;      // a failure that was shown on stderr
inline constexpr int kExitUsage = 2;        // unknown subcommand, bad arguments, a row past the end
inline constexpr int kExitCancelled = 130;  // Ctrl-C, as a shell reports SIGINT

struct CommandContext {
    std::FILE* out = stdout;  // rows, tables, restored bytes for "-o -"
    std::FILE* err = stderr;  // messages, notes, the progress bar
    int exitStatus = 0;
    // The errno of the first write to out that failed. RunCli says so and exits 1: a listing
    // cut short (a full disk, /dev/full) must not pass for the whole one.
    int outputError = 0;
};

// Writes text to the context's out, keeping the errno of a write that failed.
void WriteOutput(CommandContext& context, std::string_view text);
// Flushes the context's out, keeping the errno of a write that failed.
void FlushOutput(CommandContext& context);

void AddScanCommand(CLI::App& app, CommandContext& context);
void AddRestoreCommand(CLI::App& app, CommandContext& context);
void AddDisksCommand(CLI::App& app, CommandContext& context);
void AddImageCommand(CLI::App& app, CommandContext& context);
void AddPartitionsCommand(CLI::App& app, CommandContext& context);

// Runs kestrova-cli with these arguments, writing to out and err; returns the exit status.
// Tests run it in process with streams of their own.
int RunCli(int argc, const char* const* argv, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace kestrova::cli
