// kestrova-cli's commands run inside the test process, with streams of their own: the same
// arguments, exit status and output as the program, without starting it.
#pragma once

#include <string>
#include <vector>

namespace kestrova::testing {

// Runs RunCli with arguments (the program name is added); returns the exit status and fills
// what it wrote to its output and error streams.
int RunCliInProcess(const std::vector<std::string>& arguments, std::string* out, std::string* err);

}  // namespace kestrova::testing
