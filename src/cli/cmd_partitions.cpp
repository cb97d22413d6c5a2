#include "commands.h"

namespace kestrova::cli {

void AddPartitionsCommand(CLI::App&, CommandContext&) {}

}  // namespace kestrova::cli
