/*
 * Adds the `image` command, whose create, write and verify subcommands copy a volume into an image
 * file, copy an image over a volume, and check an image's data against its stored hashes. The
 * argument parser fills one ImageOptions and then calls the chosen subcommand's callback, which
 * runs the matching Run function and leaves its result in context.exitStatus. Create and write
 * share a pattern: a CliHost on the error stream, a CommandEnvironment over it, and an ImageReport
 * turned into text and a status by TellReport. Verify needs neither host nor cancelling and prints
 * its results to the output stream.
 */
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "base/text.h"
#include "cli_host.h"
#include "commands.h"
#include "disks/disk_list.h"
#include "imaging/create_image.h"
#include "imaging/image_messages.h"
#include "imaging/rescue_image.h"
#include "imaging/verify_image.h"
#include "imaging/write_image.h"
#include "terminal_text.h"
#include "volume/container_words.h"

namespace kestrova::cli {

namespace {

// One set of fields serves all three subcommands, which is possible because a run accepts just one
// of them. Create reads volume and folder, write reads image and volume, verify only image.
struct ImageOptions {
    std::string volume;
    std::string folder;
    std::string image;
    bool yes = false;
    bool rescue = false;
    unsigned retries = 0;
};

// Done wins over interrupted: a Ctrl-C that comes too late to stop a finished copy still gives
// success. The flag only decides between cancelled and failure for the other outcomes.
int ExitStatus(CommandOutcome outcome, bool interrupted) {
    if (outcome == CommandOutcome::Done) return kExitSuccess;
    return interrupted ? kExitCancelled : kExitFailure;
}

// An image command's report on the error stream: the system's text, then the command's words
// (what was saved or written, or why not), a line each.
int TellReport(CliHost& host, const ImageReport& report, bool interrupted) {
    // Zero means that there is no system error to explain, so a report can consist of words alone.
    if (report.errorCode != 0) host.ShowLastError(report.errorCode);
    if (!report.words.empty()) host.ShowMessage(report.form, report.words);
    return ExitStatus(report.outcome, interrupted);
}

// The questions a command puts before it replaces or overwrites anything: asked on the
// terminal, or answered yes for --yes.
std::function<bool(const std::u16string&)> Confirmation(CliHost& host, bool yes) {
    if (yes) return [](const std::u16string&) { return true; };
    // The function holds host by reference, so it and any request that carries it must not outlive
    // the caller's CliHost.
    return [&host](const std::u16string& question) { return host.AskConfirmation(question); };
}

int RunCreate(const ImageOptions& options, std::FILE* err) {
    CliHost host(err);
    CommandEnvironment environment(host);
    // The bar is only for a terminal; with stderr redirected to a file or pipe it stays off.
    host.showProgressBar = isatty(fileno(err)) != 0;
    bool interrupted = false;
    // Cancelling takes both steps: Cancel tells the running command, while interrupted remembers
    // the cause for the exit status. Without the flag, a cancelled copy would exit as an ordinary
    // failure.
    host.onCancel = [&] {
        interrupted = true;
        environment.Cancel();
    };
    InstallInterruptHandler();
    // Rescue goes its own way and returns before any ImageRequest is built, so --yes plays no part
    // in this branch. Its outcome comes back without a report, hence ExitStatus instead of
    // TellReport.
    if (options.rescue) {
        std::optional<RescueSource> source = OpenRescueVolume(host, options.volume);
        if (!source) return kExitFailure;
        const CommandOutcome outcome =
            CreateRescueImage(environment, std::move(*source), options.volume, options.folder, {options.retries});
        return ExitStatus(outcome, interrupted);
    }
    auto volume = OpenImageSource(environment, options.volume);
    if (!volume.ok()) return TellReport(host, volume.error(), false);
    // The volume's own row gives the capacity that scales the bar, as the disk list would.
    DriveSizeMap driveSizes;
    // A row that can't be read is no error here: the map just stays unfilled and the copy goes
    // ahead, since the capacity serves only the bar.
    if (auto row = DiskRowForPath(options.volume); row.ok()) FillDriveSizeMap({row.value()}, driveSizes);
    const ImageRequest request{options.volume, options.volume, options.folder, Confirmation(host, options.yes), {}};
    // The report first: Ctrl-C sets interrupted while the copy runs.
    const ImageReport report =
        CreateImage(environment, std::move(volume).value(), request, driveSizes[options.volume].capacityMB);
    return TellReport(host, report, interrupted);
}

int RunWrite(const ImageOptions& options, std::FILE* err) {
    CliHost host(err);
    CommandEnvironment environment(host);
    host.showProgressBar = isatty(fileno(err)) != 0;
    // Ctrl-C hides the bar like the Cancel button; the copy still runs to the end of the image,
    // so that the volume is never left half written by a keystroke.
    host.onCancel = [&environment] { environment.Cancel(); };
    InstallInterruptHandler();
    const auto confirm = Confirmation(host, options.yes);
    // Asked before the target is opened, so a refusal leaves the volume untouched. It ends with
    // the failure status, not the cancelled one.
    if (!confirm(FormatConfirmWriteImage(FromUtf8(options.volume)))) return kExitFailure;
    auto target = OpenWriteTarget(options.volume);
    if (!target.ok()) return TellReport(host, target.error(), false);
    // The folder stays empty and the last field names the image to read, the reverse of
    // RunCreate's request. The same confirm goes along, so --yes also answers whatever WriteImage
    // asks.
    ImageRequest request{options.volume, options.volume, {}, confirm, options.image};
    // Always false: Ctrl-C doesn't end this copy, so the status tells only whether the write was
    // done.
    return TellReport(host, WriteImage(environment, **target, request), false);
}

// Each stored hash against the data's, one line each; exit status 1 unless all match.
int RunVerify(const ImageOptions& options, std::FILE* out, std::FILE* err) {
    auto checks = VerifyStoredHashes(options.image);
    const std::string image = TerminalTextUtf8(options.image);
    if (!checks.ok()) {
        const Error& error = checks.error();
        // A refusal's context is printed alone, as a full message; other errors need the image's
        // name and the system's text around it.
        if (IsContainerRefusal(error))
            std::fprintf(err, "%s\n", error.context.c_str());
        else
            std::fprintf(err, "%s: the data can't be read (%s): %s\n", image.c_str(), error.context.c_str(),
                         ToUtf8(SystemErrorText(error.code)).c_str());
        return kExitFailure;
    }
    // An empty list would leave this true and exit 0, so status 1 for an image without hashes
    // rests on VerifyStoredHashes returning an error for it.
    bool allMatch = true;
    for (const StoredHashCheck& check : checks.value()) {
        if (check.Matches()) {
            std::fprintf(out, "%s: %s %s matches the stored hash\n", image.c_str(), check.algorithm.c_str(),
                         check.computed.c_str());
        } else {
            // The loop goes on after a mismatch so that every hash gets its line: if MD5 matches
            // and SHA-1 differs, both are printed and the status is 1.
            allMatch = false;
            std::fprintf(out, "%s: %s of the data is %s, but the image stores %s\n", image.c_str(),
                         check.algorithm.c_str(), check.computed.c_str(), check.stored.c_str());
        }
    }
    return allMatch ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddImageCommand(CLI::App& app, CommandContext& context) {
    // Shared ownership, because the callbacks run after this function has returned; each holds a
    // copy of the pointer. The context is held by reference and must outlive the parsing.
    auto options = std::make_shared<ImageOptions>();
    CLI::App* image =
        app.add_subcommand("image", "Save a volume to an image file, or write an image back onto a volume.");
    image->require_subcommand(1);

    CLI::App* create = image->add_subcommand(
        "create",
        "Copy VOLUME byte for byte into FOLDER/disk_<name>.img (<name>: the device's name, sdb1, or the "
        "image file's stem; disk-p2 for disk.img#2, disk-at1048576 for disk.img@1048576). An existing image of that "
        "name is replaced only when the question is answered with y (or with --yes), and FOLDER's disk must have "
        "room for the whole volume. Ctrl-C cancels and removes the partial image.\n"
        "With --rescue, unreadable sectors are read around and left as zeros, and FOLDER/disk_<name>.map "
        "(GNU ddrescue's mapfile format) records what was rescued; Ctrl-C stops and keeps both, and the same "
        "command run again goes on from the map.");
    create->add_option("VOLUME", options->volume, "block device, image file, IMAGE#N or IMAGE@START")->required();
    create->add_option("FOLDER", options->folder, "folder for the image file")->required();
    CLI::Option* rescue = create->add_flag("--rescue", options->rescue,
                                           "read around unreadable sectors of a failing disk, keeping a map of them");
    create->add_flag("-y,--yes", options->yes, "replace an existing image without asking (for scripts)");
    // Accepted only together with --rescue, as the plain copy never reads the count. Both ends of
    // the range are allowed: 1000 passes, 1001 is a usage error.
    create->add_option("--retries", options->retries, "read each bad sector again N times at the end (default 0)")
        ->needs(rescue)
        ->check(CLI::Range(0u, 1000u));
    create->callback([options, &context] { context.exitStatus = RunCreate(*options, context.err); });

    CLI::App* write = image->add_subcommand(
        "write",
        "Write IMAGE byte for byte over VOLUME, from its first byte on, after a confirmation. An IMAGE larger "
        "than VOLUME is refused; one that holds no file system or partition table Kestrova knows is asked about; a "
        "second question names both. VOLUME's mounts are unmounted first; the volume holding / is refused. What "
        "was written is read back and compared with IMAGE (exit status 1 when it differs); an image file as VOLUME "
        "is written in place and never grows. VOLUME#N writes into partition N "
        "of a whole-disk image or device and never past its end, VOLUME@START from its byte START on; the "
        "whole disk's mounts are unmounted and a disk holding / is refused.");
    // Positional arguments are filled in the order they are added, so IMAGE must come before
    // VOLUME. Swapping the two calls would make the source the volume that gets overwritten.
    write->add_option("IMAGE", options->image, "image file to write")->required();
    write->add_option("VOLUME", options->volume, "block device, image file, VOLUME#N or VOLUME@START to overwrite")
        ->required();
    write->add_flag("-y,--yes", options->yes, "answer the confirmations with Yes (for scripts)");
    write->callback([options, &context] { context.exitStatus = RunWrite(*options, context.err); });

    CLI::App* verify = image->add_subcommand(
        "verify",
        "Read the whole disk inside an E01 image and check it against the MD5 and SHA-1 the image stores (exit "
        "status 1 when one differs, when the data can't be read, or when the image stores no hash).");
    verify->add_option("IMAGE", options->image, "E01 image (its segments .E02... beside it)")->required();
    verify->callback([options, &context] { context.exitStatus = RunVerify(*options, context.out, context.err); });
}

}  // namespace kestrova::cli
