#include "disks/system_bus.h"

#include <systemd/sd-bus.h>

#include <string_view>

namespace kestrova {

namespace {

bool NameIsThere(sd_bus* bus) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    int has = 0;
    // A name that runs, or one the bus starts on the first call (udisks2 on most desktops).
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", kUdisksService) >= 0)
        (void)sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (has) return true;
    reply = nullptr;
    bool activatable = false;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0)
            if (std::string_view(name) == kUdisksService) activatable = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return activatable;
}

}  // namespace

sd_bus* ConnectToUdisks(std::uint64_t callTimeoutMicroseconds) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    // The bus's own answers come at once; a bus that hangs must not hang the program for long.
    (void)sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    if (!NameIsThere(bus)) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace kestrova
