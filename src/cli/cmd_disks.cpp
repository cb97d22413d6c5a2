#include "commands.h"

namespace kestrova::cli {

void AddDisksCommand(CLI::App&, CommandContext&) {}

}  // namespace kestrova::cli
