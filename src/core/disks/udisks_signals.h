// udisks2's word that a disk came, went or changed (a stick plugged in or pulled out, a file
// system made, labelled or mounted), so that a disk list can follow the machine. The caller
// watches the descriptor in its own event loop and calls Dispatch when it is readable.
#pragma once

#include <memory>

#include "base/result.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace kestrova {

class UdisksDeviceSignals {
public:
    // Subscribed on the system bus; nullptr where no udisks2 runs there.
    static std::unique_ptr<UdisksDeviceSignals> Subscribe();
    // Subscribed on a started connection, which it takes over; sender is the name whose
    // signals count (nullptr on a connection to a peer, whose messages name no sender).
    static Result<std::unique_ptr<UdisksDeviceSignals>> SubscribeOn(sd_bus* bus, const char* sender);

    ~UdisksDeviceSignals();
    UdisksDeviceSignals(const UdisksDeviceSignals&) = delete;
    UdisksDeviceSignals& operator=(const UdisksDeviceSignals&) = delete;

    // The descriptor to watch for reading.
    int Fd() const;
    // Handles every message that has arrived; true when one said that a block device or a
    // drive came, went or changed. False when the connection is gone too.
    bool Dispatch();
    // False once the bus has closed the connection (the watch can then be dropped).
    bool Connected() const;

private:
    explicit UdisksDeviceSignals(sd_bus* bus) : bus_(bus) {}
    friend struct UdisksSignalHandler;  // sd-bus's callback, which sets changed_

    sd_bus* bus_;
    sd_bus_slot* slots_[3] = {};
    bool changed_ = false;
};

}  // namespace kestrova
