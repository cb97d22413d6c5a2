/*
 * Lists the machine's disks, plus any image files named as arguments, as a table or a JSON array.
 * Registration binds the options to the parser, whose callback runs the listing and leaves the
 * result in the context's exit status. Rows are gathered completely before printing starts, so an
 * image that fails leaves the output stream without a partial list.
 */
#include <cstdio>
#include <memory>

#include "base/text.h"
#include "commands.h"
#include "disks/disk_list.h"
#include "disks/udisks_devices.h"
#include "host/volume_refusal.h"
#include "json_writer.h"
#include "terminal_text.h"
#include "volume/volume_kind.h"

namespace kestrova::cli {

namespace {

// These words go into both the table and the JSON, so rewording one also changes what scripts
// read. Fixed, and any value outside the enumerators, reaches the last return.
const char* TypeName(DriveType type) {
    switch (type) {
        case DriveType::Removable:
            return "removable";
        case DriveType::Remote:
            return "remote";
        case DriveType::CdRom:
            return "CD-ROM";
        case DriveType::Fixed:
            break;
    }
    return "fixed";
}

void PrintTable(std::FILE* out, const std::vector<DiskRow>& rows) {
    // Starts at 4, the length of the heading "Disk", and grows to the longest name; the cast is
    // there because printf's * width takes an int.
    int pathWidth = 4;
    for (const DiskRow& row : rows) pathWidth = std::max(pathWidth, static_cast<int>(row.Text().size()));
    std::fprintf(out, "%-*s  %12s  %12s  %s\n", pathWidth, "Disk", "Capacity", "Free space", "Type");
    for (const DiskRow& row : rows)
        std::fprintf(out, "%-*s  %12s  %12s  %s\n", pathWidth, row.Text().c_str(), ToUtf8(row.CapacityText()).c_str(),
                     ToUtf8(row.FreeSpaceText()).c_str(), TypeName(row.type));
}

// Sizes in bytes, for scripts to compute with; the table's MB and the window's icon are for eyes.
void PrintJson(std::FILE* out, const std::vector<DiskRow>& rows) {
    std::fputs("[", out);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DiskRow& row = rows[i];
        // The separator goes before each row except the first, so no comma trails the last one.
        // The format puts no quotes around the path, as JsonString supplies them.
        std::fprintf(out, "%s\n  {\"path\": %s, \"sizeBytes\": %llu, ", i == 0 ? "" : ",",
                     JsonString(FromUtf8(row.path)).c_str(), static_cast<unsigned long long>(row.sizeBytes));
        // An unknown amount is written as null, which keeps it distinct from a full volume's 0.
        if (row.freeBytes)
            std::fprintf(out, "\"freeBytes\": %llu, ", static_cast<unsigned long long>(*row.freeBytes));
        else
            std::fputs("\"freeBytes\": null, ", out);
        std::fprintf(out, "\"type\": \"%s\", \"description\": %s}", TypeName(row.type),
                     JsonString(FromUtf8(row.description)).c_str());
    }
    // With no rows the output is "[]" on one line; otherwise the bracket closes on a line of its
    // own.
    std::fputs(rows.empty() ? "]\n" : "\n]\n", out);
}

struct DisksOptions {
    bool json = false;
    std::vector<std::string> images;
};

int RunDisks(const DisksOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<DiskRow> rows = ListMachineDisks();
    // Image files named on the command line are volumes too, listed after the devices, each
    // followed by the partitions of its partition table.
    for (const std::string& image : options.images) {
        // One image can add several rows; the first that fails ends the command, and later images
        // aren't tried.
        auto imageRows = DiskRowsForPath(image);
        if (!imageRows.ok()) {
            const std::u16string why = IsNotAVolume(imageRows.error()) ? std::u16string(kNeitherDiskNorImage)
                                                                       : SystemErrorText(imageRows.error().code);
            std::fprintf(err, "%s: %s\n", TerminalTextUtf8(image).c_str(), ToUtf8(why).c_str());
            return kExitFailure;
        }
        rows.insert(rows.end(), imageRows->begin(), imageRows->end());
    }
    if (options.json)
        PrintJson(out, rows);
    else
        PrintTable(out, rows);
    return 0;
}

}  // namespace

void AddDisksCommand(CLI::App& app, CommandContext& context) {
    // The parser keeps references to these fields and writes them while parsing, after this
    // function has returned. The callback's copy of the shared pointer keeps them alive; context
    // is captured by reference, so the caller must keep it alive until parsing is over.
    auto options = std::make_shared<DisksOptions>();
    CLI::App* disks = app.add_subcommand(
        "disks",
        "List the volumes: every block device with a size, its capacity and free space in MB of 1,000,000 "
        "bytes (free space only when mounted) and its type.");
    disks->add_flag("--json", options->json,
                    "print the list as one JSON array for scripts: path, sizeBytes, freeBytes (null when not "
                    "mounted), type, description");
    disks->add_option("IMAGE", options->images, "image files to list as volumes too");
    disks->callback([options, &context] { context.exitStatus = RunDisks(*options, context.out, context.err); });
}

}  // namespace kestrova::cli
