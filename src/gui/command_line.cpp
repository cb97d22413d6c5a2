#include "command_line.h"

#include <string_view>

namespace kestrova::gui {

namespace {

// Laid out as help2man reads it: the usage line, a description, then the options.
constexpr char kHelp[] =
    "Usage: kestrova [OPTION]... [IMAGE]...\n"
    "Kestrova File Recovery: a window that finds deleted files on NTFS, FAT, exFAT and ext2/3/4 volumes and image\n"
    "files and restores them byte-exact; it also saves whole volumes to images and writes them back.\n"
    "\n"
    "Each IMAGE (an image of a volume or of a whole disk) opens in the disk list, as a file dropped on\n"
    "the window does. A disk this user may not read is opened through udisks2, which asks for a password.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Qt's own options (-platform, -style, -reverse, ...) go to Qt.\n";

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::FILE* out) {
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        // What follows "--" is a file name, whatever it looks like.
        if (argument == "--") break;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kHelp, out);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("kestrova " KESTROVA_VERSION "\n", out);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::gui
