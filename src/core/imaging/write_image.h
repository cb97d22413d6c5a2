// Write image: an image file copied byte for byte over the selected volume, from its first
// byte on, after a confirmation, the system-volume guard and the unmounting of the target.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "disks/block_devices.h"
#include "host/command_environment.h"

namespace kestrova {

struct WriteImageSystem {
    // Where the guard and the unmount read sysfs and the mount table.
    SystemPaths paths;
    // Takes the file system at a mount point off its device (umount2); tests may watch it.
    std::function<Status(const std::string& mountPoint)> unmount;
};

// The default: umount2 without MNT_DETACH, so that a busy mount fails (EBUSY) instead of
// lingering on a device about to be overwritten.
Status UnmountFolder(const std::string& mountPoint);

CommandOutcome OnWriteImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                            const WriteImageSystem& system = {{}, UnmountFolder});

// The bar's position after total bytes of an image of imageSize bytes: (total * 100) / size.
int WriteImagePosition(std::uint64_t total, std::uint64_t imageSize);

}  // namespace kestrova
