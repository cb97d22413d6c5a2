// polkit's text agent (pkttyagent) for this process, so that a password udisks2 needs is
// asked for in the terminal the CLI runs in.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kestrova {

class TerminalAgent {
public:
    // Starts `pkttyagent --process <this pid>` and waits (a few seconds at most) until it has
    // registered; nothing when it can't be started. In a login session it is started with
    // --fallback, behind the session's own agent; outside one, polkit would ignore a fallback
    // agent, so it is started as the process's only agent.
    static std::unique_ptr<TerminalAgent> Start(const std::string& program = "pkttyagent");
    ~TerminalAgent();
    // False once the agent has ended: it could not use the terminal, or the user ended it with
    // Ctrl-D at its prompt. A later question needs a new one.
    bool Running();
    TerminalAgent(const TerminalAgent&) = delete;
    TerminalAgent& operator=(const TerminalAgent&) = delete;

private:
    explicit TerminalAgent(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    bool ended_ = false;
};

}  // namespace kestrova
