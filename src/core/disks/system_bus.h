// The system D-Bus as the disk list and the device broker reach udisks2 on it.
#pragma once

#include <cstdint>

struct sd_bus;

namespace kestrova {

inline constexpr char kUdisksService[] = "org.freedesktop.UDisks2";

// A connection to the system bus on which udisks2 runs, or which starts it on the first call
// (most desktops); nullptr when there is no system bus or no udisks2 on it. The caller owns
// the connection (sd_bus_flush_close_unref). Every call on it times out after callTimeout.
sd_bus* ConnectToUdisks(std::uint64_t callTimeoutMicroseconds = 10'000'000);

}  // namespace kestrova
