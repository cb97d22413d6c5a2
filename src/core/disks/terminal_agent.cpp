/*
 * Runs the text agent as a child process for as long as the TerminalAgent object lives. Start
 * makes a pipe, gives the child its write end and returns once the pipe shows that the agent has
 * registered, the agent has ended or the time is up. The destructor stops the child and collects
 * it.
 */
#include "disks/terminal_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kestrova {

namespace {

constexpr int kNotifyFdInAgent = 3;
constexpr int kRegisterMilliseconds = 5000;

// pkttyagent closes its notify descriptor once it has registered with polkit (or writes to
// it); either ends the wait, as does the agent's end.
void AwaitRegistration(int readEnd) {
    pollfd watched{readEnd, POLLIN, 0};
    while (::poll(&watched, 1, kRegisterMilliseconds) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::unique_ptr<TerminalAgent> TerminalAgent::Start(const std::string& program) {
    int notify[2];
    // The flag keeps the original descriptors from the agent; only the copy made by the dup2
    // action stays open in it.
    if (::pipe2(notify, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notify[1], kNotifyFdInAgent);
    const std::string process = std::to_string(::getpid());
    const std::string notifyFd = std::to_string(kNotifyFdInAgent);
    std::vector<std::string> words{program, "--process", process, "--notify-fd", notifyFd, "--fallback"};
    std::vector<char*> argv;
    // These pointers go into the strings of words, which must stay unchanged until the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(notify[1]);
    if (spawned != 0) {
        ::close(notify[0]);
        return nullptr;
    }
    // The parent's write end has to be closed before this, or the pipe would stay open after the
    // agent closes its own and the wait would run its full time.
    AwaitRegistration(notify[0]);
    ::close(notify[0]);
    // The agent is handed over even if it did not register in time, so that its process still gets
    // stopped.
    return std::unique_ptr<TerminalAgent>(new TerminalAgent(pid));
}

TerminalAgent::~TerminalAgent() {
    ::kill(pid_, SIGTERM);
    // Waiting collects the exit status, so no zombie remains; a signal that interrupts the wait
    // starts it again.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace kestrova
