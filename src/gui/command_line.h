// The options the window answers without opening: "kestrova --help" and "kestrova --version".
// They are handled before the application object is made, which needs a display: so they
// print in a terminal without one (over ssh, in a build that makes the man page).
#pragma once

#include <cstdio>
#include <optional>

namespace kestrova::gui {

// Prints the help or the version to out when an argument asks for it and answers the exit
// status; answers nothing when the window should open.
std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::FILE* out);

}  // namespace kestrova::gui
