#include "disks/terminal_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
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

// Whether polkit sees this process in a login session: its own (sd_pid_get_session), or else its
// user's graphical one, as polkitd looks them up. A --fallback agent is used only for a subject
// that has a session and no agent of the session's own; outside any session (a container
// without logind, a service, `setpriv` or `su` without pam_systemd) polkit ignores it and
// refuses without asking.
bool InLoginSession() {
    char* session = nullptr;
    bool found = ::sd_pid_get_session(0, &session) >= 0;
    std::free(session);
    session = nullptr;
    uid_t uid = 0;
    if (!found && ::sd_pid_get_owner_uid(0, &uid) >= 0) found = ::sd_uid_get_display(uid, &session) >= 0;
    std::free(session);
    return found;
}

}  // namespace

std::unique_ptr<TerminalAgent> TerminalAgent::Start(const std::string& program) {
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notify[1], kNotifyFdInAgent);
    const std::string process = std::to_string(::getpid());
    const std::string notifyFd = std::to_string(kNotifyFdInAgent);
    // In a session, the desktop's own agent (a password window) keeps the question; the terminal
    // only gets it where the session has none.
    std::vector<std::string> words{program, "--process", process, "--notify-fd", notifyFd};
    if (InLoginSession()) words.push_back("--fallback");
    std::vector<char*> argv;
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
    AwaitRegistration(notify[0]);
    ::close(notify[0]);
    std::unique_ptr<TerminalAgent> agent(new TerminalAgent(pid));
    // An agent that ended while registering (no terminal to ask in) asks nobody.
    if (!agent->Running()) return nullptr;
    return agent;
}

bool TerminalAgent::Running() {
    if (ended_) return false;
    pid_t waited = 0;
    while ((waited = ::waitpid(pid_, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    ended_ = waited == pid_ || waited < 0;
    return !ended_;
}

TerminalAgent::~TerminalAgent() {
    if (ended_) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace kestrova
