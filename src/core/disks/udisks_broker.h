// The device broker of a Linux desktop: udisks2 on the system D-Bus, which asks polkit, which
// asks the user (the desktop's password prompt, or pkttyagent in a terminal) and hands back an
// open descriptor. Spoken over sd-bus, so the core stays without Qt.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "volume/device_broker.h"

struct sd_bus;
struct sd_bus_message;

namespace kestrova {

struct UdisksBrokerOptions {
    // Called about every 20 ms while an answer is awaited (the window draws itself meanwhile);
    // without it the call blocks.
    std::function<void()> whileWaiting;
    // Called before each question that may prompt for a password, with the device it is about
    // (the CLI starts its terminal agent there, once; the window says what it waits for), and
    // after its answer.
    std::function<void(const std::string& devicePath)> beforeAsking;
    std::function<void()> afterAsking;
    // The user may be typing a password, or looking for it.
    std::chrono::milliseconds callTimeout = std::chrono::minutes(5);
};

class UdisksBroker final : public DeviceBroker {
public:
    // The broker on the system bus, connected at its first use: a program that never meets a
    // refused device never speaks to the bus.
    explicit UdisksBroker(UdisksBrokerOptions options = {}) : options_(std::move(options)) {}
    ~UdisksBroker() override;
    UdisksBroker(const UdisksBroker&) = delete;
    UdisksBroker& operator=(const UdisksBroker&) = delete;

    Result<int> OpenDevice(const std::string& devicePath, int flags) override;
    Result<int> OpenDeviceWithoutAsking(const std::string& devicePath, int flags) override;
    Status Unmount(const std::string& devicePath) override;
    // True when the system bus answers and udisks2 runs on it or is started by it.
    bool Available() override;

private:
    // The connection, made once; false when there is no system bus or no udisks2 on it.
    bool Connected();
    // One question to a block device's udisks2 object: one at a time, the arguments added by
    // appendArguments; the reply (a method error included) is handed to readReply while the bus
    // is still held. Without udisks2 the answer is noBusErrno. A question that may prompt tells
    // the terminal agent first, lets polkit prompt and pumps the caller's events while it
    // waits; one that may not is answered at once, from any thread.
    enum class Prompt { Allowed, Never };
    Status Ask(const std::string& devicePath, const char* interface, const char* method, const std::string& what,
               int noBusErrno, Prompt prompt, const std::function<int(sd_bus_message*)>& appendArguments,
               const std::function<void(sd_bus_message*)>& readReply);
    Result<int> Open(const std::string& devicePath, int flags, Prompt prompt);

    std::mutex lock_;
    bool triedToConnect_ = false;
    sd_bus* bus_ = nullptr;
    UdisksBrokerOptions options_;
};

// udisks2's object for a block device: its kernel name with every byte outside [A-Za-z0-9]
// written as _xx ("dm-0" is block_devices/dm_2d0); the path's links are followed first.
std::string UdisksBlockObjectPath(const std::string& devicePath);

// The errno that says what a udisks2 or D-Bus error name means to the user: a refusal by
// polkit, a cancelled prompt or a missing agent are EACCES.
int ErrnoOfUdisksError(std::string_view errorName);

}  // namespace kestrova
