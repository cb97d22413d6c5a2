// kestrova-cli on a terminal of 80 columns (a pseudo-terminal): what it prints there fits.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "progress_line.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

struct TerminalRun {
    // Stays -1 when no child could be started, and is -1 again when a signal ended the program.
    // 127 is what the child exits with if execv fails.
    int status = -1;
    std::string output;  // everything the terminal received, "\r\n" line ends as it shows them
};

// Runs kestrova-cli with arguments on a new pseudo-terminal of columns x 24 as its standard
// streams, until it ends.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, unsigned short columns) {
    TerminalRun run;
    std::vector<std::string> all{KESTROVA_CLI_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of all, so all must not change from here on. The list is
    // finished before the fork, which leaves the child nothing to do but execv or _exit.
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The size is handed to forkpty, so the program finds the wanted width from its first output
    // on and never sees the terminal resized.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::execv(KESTROVA_CLI_PATH, argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    // Reads while the program runs: a terminal buffers little, and a program whose output nobody
    // takes would block and never end.
    for (;;) {
        pollfd watched{master, POLLIN, 0};
        // The 30 seconds apply to each wait and start again after every piece of output, so a long
        // run that keeps printing is not cut off. A signal that interrupts the wait only repeats
        // it.
        const int ready = ::poll(&watched, 1, 30'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // EIO: the program has ended and closed the terminal.
        if (got <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The longest line a terminal would show, counting characters, not UTF-8 bytes.
std::size_t WidestLine(const std::string& output, std::string* widest) {
    // A carriage return ends a line just as a newline does, so each redraw of a progress bar is
    // measured by itself instead of being added to the one before. The loop goes one step past the
    // last character to measure a line without an end. For output with no characters to count,
    // widest is left as it was.
    std::size_t most = 0, width = 0, start = 0;
    for (std::size_t at = 0; at <= output.size(); ++at) {
        const bool end = at == output.size() || output[at] == '\n' || output[at] == '\r';
        if (end) {
            if (width > most) {
                most = width;
                *widest = output.substr(start, at - start);
            }
            width = 0;
            start = at + 1;
        } else if ((static_cast<unsigned char>(output[at]) & 0xC0) != 0x80) {
            // Only bytes that begin a character count. In UTF-8 the bytes of the form 10xxxxxx
            // continue one, so "é" (C3 A9) adds 1, not 2.
            ++width;
        }
    }
    return most;
}

TEST(CliOnATerminal, HelpFitsEightyColumns) {
    for (std::vector<std::string> command : {std::vector<std::string>{},
                                             {"scan"},
                                             {"restore"},
                                             {"disks"},
                                             {"image"},
                                             {"image", "create"},
                                             {"image", "write"},
                                             {"partitions"}}) {
        // Added to every command, the empty one included, which tests the bare --help. It also
        // makes sure that command.front() below has an element to name.
        command.push_back("--help");
        const TerminalRun run = RunOnTerminal(command, 80);
        ASSERT_EQ(run.status, 0) << run.output;
        std::string widest;
        EXPECT_LE(WidestLine(run.output, &widest), 80u) << command.front() << ": " << widest;
        // Without this a program that printed nothing would pass the width check.
        EXPECT_NE(run.output.find("Usage: "), std::string::npos) << run.output;
    }
}

TEST(CliProgressLine, FitsTheColumnsWithElapsedTimeAndTimeLeft) {
    // 89 characters, more than any of the cases has room for beside the percentage and times, so
    // each line has to shorten it or leave it out.
    const std::string detail =
        "Scanning /dev/disk/by-id/usb-Generic_Flash_Disk_1234567890-0:0-part1, 123,456 files found";
    // The time left follows from the share done: 250 permille after 30 s leaves 30 * 750 / 250 =
    // 90 s, shown as 1:30, and 990 permille after 99 s leaves 1 s. At 0 permille there is nothing
    // to reckon from, so no time left is shown. As the columns shrink, first the detail and the
    // words go, then the times, until 20 columns hold just the bar and the percentage.
    struct Case {
        int columns;
        int permille;
        long long elapsed;
        const char* says;
    } cases[] = {{80, 0, 0, "  0%  0:00 elapsed  Scanning"},
                 {80, 250, 30, " 25%  0:30 elapsed, 1:30 left  Scanning"},
                 {120, 500, 3700, " 50%  1:01:40 elapsed, 1:01:40 left  Scanning"},
                 {40, 990, 99, "]  99%  1:39, 0:01 left"},
                 {20, 1000, 5, "[##########] 100%"}};
    for (const Case& c : cases) {
        const std::string line = cli::ProgressText(c.columns, c.permille, std::chrono::seconds(c.elapsed), detail);
        std::string widest;
        // One column less than the terminal has: the last one must stay free.
        EXPECT_LE(WidestLine(line, &widest), static_cast<std::size_t>(c.columns - 1)) << line;
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
}

TEST(CliOnATerminal, ProgressBarsFitEightyColumnsAndRedrawInPlace) {
    const std::string card = testing::FixtureImage("carving-card").string();
    const std::filesystem::path to = testing::TempDir("cli-terminal") / "restored";
    struct Case {
        std::vector<std::string> arguments;
        const char* bar;  // what the bar says at least once
    } cases[] = {{{"scan", "--deep", card}, " elapsed"},
                 {{"restore", "--deep", card, "--all", "--to", to.string()}, " files, "}};
    for (const Case& c : cases) {
        const TerminalRun run = RunOnTerminal(c.arguments, 80);
        EXPECT_EQ(run.status, 0) << run.output;
        std::string widest;
        // A bar wider than the terminal would wrap, and the carriage return would then go back
        // only to the start of its last row, leaving the rest on the screen.
        EXPECT_LE(WidestLine(run.output, &widest), 80u) << c.arguments.front() << ": " << widest;
        EXPECT_NE(run.output.find(c.bar), std::string::npos) << run.output;
        // The bar's updates share one line: it is redrawn after a carriage return.
        EXPECT_NE(run.output.find("\r["), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace kestrova
