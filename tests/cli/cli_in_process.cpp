#include "cli/cli_in_process.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "commands.h"

namespace kestrova::testing {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stream backed by a real (unnamed) file, as the program's redirected streams are: the
// commands that look at its descriptor (is it a terminal, where does it lie) see a file.
File OpenStream() {
    File file(std::tmpfile());
    if (!file) throw std::runtime_error("cannot make a temporary file");
    return file;
}

std::string ReadAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

}  // namespace

int RunCliInProcess(const std::vector<std::string>& arguments, std::string* out, std::string* err) {
    std::vector<const char*> argv{"kestrova-cli"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    File outStream = OpenStream(), errStream = OpenStream();
    const int status = cli::RunCli(static_cast<int>(argv.size()), argv.data(), outStream.get(), errStream.get());
    if (out) *out = ReadAll(outStream.get());
    if (err) *err = ReadAll(errStream.get());
    return status;
}

}  // namespace kestrova::testing
