#include <cerrno>
#include <clocale>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "help_format.h"
#include "terminal_text.h"

namespace kestrova::cli {

namespace {

constexpr char kFooter[] =
    "Exit status: 0 success; 1 a failure that was shown on stderr (for restore: a row that was not "
    "restored whole); 2 a usage error (unknown subcommand, bad or missing arguments, a row number "
    "past the end of the scan); 130 cancelled with Ctrl-C.\n"
    "Names in the text output of scan and restore show control characters as escapes: \\xHH for "
    "U+0000-U+001F and DEL, \\u00HH for U+0080-U+009F, and \\\\ for a backslash. --json and --csv "
    "keep the names as they are, escaped by their own rules.";

// The word given where a subcommand was expected and none matched: "frobnicate" in
// "kestrova-cli frobnicate" and in "kestrova-cli image frobnicate", with the app it was
// given to.
std::optional<std::pair<std::string, const CLI::App*>> UnknownSubcommand(const CLI::App& app) {
    // Returns on the first pass: it follows the subcommand that was parsed, so the deepest one
    // reached is the one examined.
    for (const CLI::App* chosen : app.get_subcommands()) return UnknownSubcommand(*chosen);
    // Where no subcommand is required, a leftover word is just a surplus argument and CLI11's own
    // message fits it.
    if (app.get_require_subcommand_min() == 0) return std::nullopt;
    std::vector<std::string> left = app.remaining();
    // A leading dash means an unknown option, not a misspelled subcommand.
    if (left.empty() || left.front().starts_with("-")) return std::nullopt;
    return std::pair{left.front(), &app};
}

std::string SubcommandNames(const CLI::App& app) {
    std::string names;
    // The empty filter makes CLI11 return every declared subcommand; the call without an argument
    // returns only those parsed.
    for (const CLI::App* subcommand : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + subcommand->get_name();
    return names;
}

// CLI11's own words for a parse that ended (help, version, a usage error), on our streams.
int ExitWith(const CLI::App& app, const CLI::ParseError& error, std::FILE* out, std::FILE* err) {
    // CLI11 writes to C++ streams, so its text is collected here before going to the FILE streams.
    std::ostringstream outText, errText;
    const int status = app.exit(error, outText, errText);
    std::fputs(outText.str().c_str(), out);
    std::fputs(errText.str().c_str(), err);
    return status;
}

constexpr char kStandardOutputFailed[] = "Can't write to standard output";

// The errno of a write to out that failed, the last one included. A failure inside a buffered
// write that left nothing to flush has lost its errno; it is EIO then.
std::optional<int> OutputFailure(const CommandContext& context) {
    errno = 0;
    const bool flushed = std::fflush(context.out) == 0;
    const int flushError = errno;
    if (context.outputError != 0) return context.outputError;
    if (flushed && std::ferror(context.out) == 0) return std::nullopt;
    return !flushed && flushError != 0 ? flushError : EIO;
}

}  // namespace

void FlushOutput(CommandContext& context) {
    if (std::fflush(context.out) == 0 || context.outputError != 0) return;
    context.outputError = errno != 0 ? errno : EIO;
}

void WriteOutput(CommandContext& context, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), context.out) == text.size() || context.outputError != 0) return;
    context.outputError = errno != 0 ? errno : EIO;
}

int RunCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "kestrova-cli: finds deleted files on NTFS, FAT, exFAT and ext2/3/4 volumes and image files, restores them, "
        "and "
        "saves or writes whole-volume images.\nVOLUME is a block device (/dev/sdb1), an image file, IMAGE#N for "
        "partition N of a whole-disk image or device, or IMAGE@START for the volume that starts at byte START of "
        "one (no partition table needed). A device this user may not read is opened through udisks2, which asks for a "
        "password.",
        "kestrova-cli"};
    // Before the subcommands are added: each takes its parent's formatter.
    app.formatter(std::make_shared<WrappingFormatter>(HelpWidth()));
    app.require_subcommand(1);
    app.set_version_flag("--version", "kestrova-cli " KESTROVA_VERSION);
    app.footer(kFooter);
    CommandContext context{out, err};
    AddScanCommand(app, context);
    AddRestoreCommand(app, context);
    AddDisksCommand(app, context);
    AddImageCommand(app, context);
    AddPartitionsCommand(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end the parse this way too, with a status of 0.
        if (error.get_exit_code() == 0) return ExitWith(app, error, out, err);
        if (auto unknown = UnknownSubcommand(app)) {
            const CLI::App& parent = *unknown->second;
            std::string command = parent.get_parent() == nullptr ? "" : " " + parent.get_name();
            std::fprintf(err, "Unknown subcommand '%s' for kestrova-cli%s; it has: %s.\n",
                         TerminalTextUtf8(unknown->first).c_str(), command.c_str(), SubcommandNames(parent).c_str());
            std::fprintf(err, "Run with --help for more information.\n");
            return kExitUsage;
        }
        (void)ExitWith(app, error, out, err);
        return kExitUsage;
    }
    if (auto failed = OutputFailure(context)) {
        std::fprintf(err, "%s: %s\n", kStandardOutputFailed, ToUtf8(SystemErrorText(*failed)).c_str());
        if (context.exitStatus == kExitSuccess) context.exitStatus = kExitFailure;
    }
    std::fflush(err);
    // A Ctrl-C that no pump saw (one at polkit's password prompt, which fails the opening of the
    // device) cancels all the same.
    if (InterruptRequested()) {
        ClearInterrupt();
        return kExitCancelled;
    }
    return context.exitStatus;
}

}  // namespace kestrova::cli
