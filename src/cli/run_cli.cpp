#include <clocale>

#include "commands.h"

namespace kestrova::cli {

int RunCli(int argc, const char* const* argv) {
    CLI::App app{
        "kestrova-cli: finds deleted files on NTFS, FAT and exFAT volumes and image files, restores them, and saves "
        "or writes whole-volume images.\nVOLUME is a block device (/dev/sdb1) or an image file. Reading raw "
        "devices needs root or the 'disk' group.",
        "kestrova-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "kestrova-cli 1.2");
    CommandContext context;
    AddScanCommand(app, context);
    AddRestoreCommand(app, context);
    AddDisksCommand(app, context);
    AddImageCommand(app, context);
    AddPartitionsCommand(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }
    return context.exitStatus;
}

}  // namespace kestrova::cli
