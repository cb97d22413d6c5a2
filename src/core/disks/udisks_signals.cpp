#include "disks/udisks_signals.h"

#include <systemd/sd-bus.h>

#include <string>
#include <string_view>

#include "disks/system_bus.h"

namespace kestrova {

namespace {

constexpr char kManagerPath[] = "/org/freedesktop/UDisks2";
constexpr char kObjectManager[] = "org.freedesktop.DBus.ObjectManager";

// InterfacesAdded and InterfacesRemoved name the object first; PropertiesChanged is sent by
// the object itself.
const char* ChangedObject(sd_bus_message* message) {
    if (sd_bus_message_is_signal(message, "org.freedesktop.DBus.Properties", "PropertiesChanged"))
        return sd_bus_message_get_path(message);
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) <= 0) return nullptr;
    return path;
}

// True for the objects of udisks2 that the disk list shows: block devices and drives (not
// its jobs, nor the manager).
bool IsUdisksDeviceObject(const char* objectPath) {
    if (objectPath == nullptr) return false;
    const std::string_view path = objectPath;
    return path.starts_with("/org/freedesktop/UDisks2/block_devices/") ||
           path.starts_with("/org/freedesktop/UDisks2/drives/");
}

}  // namespace

struct UdisksSignalHandler {
    static int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
        if (IsUdisksDeviceObject(ChangedObject(message))) static_cast<UdisksDeviceSignals*>(userdata)->changed_ = true;
        return 0;
    }
};

std::unique_ptr<UdisksDeviceSignals> UdisksDeviceSignals::Subscribe() {
    sd_bus* bus = ConnectToUdisks();
    if (bus == nullptr) return nullptr;
    auto subscribed = SubscribeOn(bus, kUdisksService);
    return subscribed.ok() ? std::move(subscribed).value() : nullptr;
}

Result<std::unique_ptr<UdisksDeviceSignals>> UdisksDeviceSignals::SubscribeOn(sd_bus* bus, const char* sender) {
    std::unique_ptr<UdisksDeviceSignals> watch(new UdisksDeviceSignals(bus));
    sd_bus_message_handler_t handler = &UdisksSignalHandler::OnSignal;
    int result = sd_bus_match_signal(bus, &watch->slots_[0], sender, kManagerPath, kObjectManager, "InterfacesAdded",
                                     handler, watch.get());
    if (result >= 0)
        result = sd_bus_match_signal(bus, &watch->slots_[1], sender, kManagerPath, kObjectManager, "InterfacesRemoved",
                                     handler, watch.get());
    // A label or file system made on a stick that stays, and a mount (its free space).
    std::string rule =
        "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
        "path_namespace='/org/freedesktop/UDisks2'";
    if (sender != nullptr) rule += std::string(",sender='") + sender + "'";
    if (result >= 0) result = sd_bus_add_match(bus, &watch->slots_[2], rule.c_str(), handler, watch.get());
    if (result < 0) return SystemError(-result, "udisks2's signals");
    return watch;
}

UdisksDeviceSignals::~UdisksDeviceSignals() {
    for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus_);
}

int UdisksDeviceSignals::Fd() const { return sd_bus_get_fd(bus_); }

bool UdisksDeviceSignals::Connected() const { return sd_bus_is_open(bus_) > 0; }

bool UdisksDeviceSignals::Dispatch() {
    changed_ = false;
    // Each call handles one message; 0 means nothing more has arrived.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    return changed_;
}

}  // namespace kestrova
