#include "commands.h"

namespace kestrova::cli {

void AddImageCommand(CLI::App&, CommandContext&) {}

}  // namespace kestrova::cli
