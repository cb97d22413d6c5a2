// polkit's terminal agent as the CLI runs it: a program that can't be started is no agent, and
// an agent that ends (Ctrl-D at its prompt ends pkttyagent) is seen to have ended, so that the
// next question starts another. A script stands in for pkttyagent: it says it has registered
// by closing descriptor 3, as pkttyagent does, then lives as long as it is told.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "disks/terminal_agent.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

std::string AgentScript(const std::string& name, const std::string& lifetime) {
    const auto script = testing::TempDir("terminal-agent") / name;
    std::ofstream(script) << "#!/bin/sh\nexec 3>&-\nsleep " << lifetime << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

TEST(TerminalAgent, AProgramThatCantBeStartedIsNoAgent) {
    EXPECT_EQ(TerminalAgent::Start("/nonexistent/pkttyagent"), nullptr);
}

TEST(TerminalAgent, AnAgentThatEndsIsSeenToHaveEnded) {
    auto agent = TerminalAgent::Start(AgentScript("short-lived", "0.3"));
    ASSERT_NE(agent, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (agent->Running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(agent->Running());
}

}  // namespace
}  // namespace kestrova
