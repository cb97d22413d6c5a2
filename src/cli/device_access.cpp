#include "device_access.h"

#include <unistd.h>

#include <memory>

#include "disks/terminal_agent.h"
#include "disks/udisks_broker.h"

namespace kestrova::cli {

void InstallDeviceAccess() {
    UdisksBrokerOptions options;
    options.beforeAsking = [](const std::string& /*devicePath*/) {
        // Kept for the process's life: a second question must find the agent still there.
        static std::unique_ptr<TerminalAgent> agent;
        // A new one where the last ended (Ctrl-D at its prompt ends pkttyagent).
        if ((!agent || !agent->Running()) && ::isatty(STDIN_FILENO)) agent = TerminalAgent::Start();
    };
    InstallDeviceBroker(std::make_shared<UdisksBroker>(std::move(options)));
}

}  // namespace kestrova::cli
