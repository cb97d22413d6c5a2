// Create rescue image: the selected volume into disk_<name>.img in a folder the user chooses,
// reading around what can't be read, with disk_<name>.map beside it saying which bytes were
// rescued. Run again with the same folder, it goes on from the map.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "host/command_environment.h"
#include "imaging/rescue_source.h"

namespace kestrova {

struct RescueOptions {
    // How often each bad sector is read again after the first passes.
    unsigned retries = 0;
    // How the volume is opened; tests put in-memory volumes with failing areas here.
    std::function<Result<RescueSource>(const std::string& volumePath)> openSource = OpenRescueSource;
    // How often the map is stored while the rescue runs.
    std::chrono::steady_clock::duration saveInterval = std::chrono::seconds(3);
};

// Done when every pass ran, whatever could not be read; the final box says how much.
CommandOutcome OnCreateRescueImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                                   const RescueOptions& options = {});

// Opens the volume to rescue through options.openSource; a failure has been shown.
std::optional<RescueSource> OpenRescueVolume(RecoveryHost& host, const std::string& volumePath,
                                             const RescueOptions& options = {});
// The rescue itself, once the volume is open and the folder chosen: disk_<name>.img and its map
// there, a map already there gone on from. What happened is shown through the host.
CommandOutcome CreateRescueImage(CommandEnvironment& session, RescueSource source, const std::string& volumePath,
                                 const std::string& folder, const RescueOptions& options = {});

// The bar's position: the share of the volume whose bytes are settled (rescued, or bad sectors).
int RescuePosition(std::uint64_t settled, std::uint64_t volumeSize);

// The progress dialog's second line, "Rescued 812.5 MB, bad 4096 bytes", and below it where the
// copy is and how fast it goes, "at 1200.0 MB, 85.3 MB/s".
std::u16string FormatRescueProgress(std::uint64_t rescued, std::uint64_t bad, std::uint64_t position,
                                    double bytesPerSecond);

}  // namespace kestrova
