// Write image: an image file copied byte for byte over the selected volume, from its first
// byte on, after a confirmation, the system-volume guard and the unmounting of the target.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disks/block_devices.h"
#include "host/command_environment.h"
#include "imaging/image_report.h"
#include "imaging/image_request.h"
#include "imaging/image_target.h"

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

// The command, its report told through the session's host.
CommandOutcome OnWriteImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                            const WriteImageSystem& system = {{}, UnmountFolder});

// The target of Write image, judged before anything is asked about the image: a volume of the
// disk that holds the running system is refused, and one that can't be opened; either comes
// back as its report.
Result<std::unique_ptr<ImageTarget>, ImageReport> OpenWriteTarget(const std::string& volumePath,
                                                                  const WriteImageSystem& system = {{}, UnmountFolder});

// The write itself, once the target is open and the image chosen (request.imageFile): an image
// that is no volume or the target itself is refused, one that does not fit too; one of unknown
// contents and then the write over the target are put to request.confirm; the target's mounts
// go, the image is copied and read back. The report says what happened; Done only when the
// volume reads back as the image.
ImageReport WriteImage(CommandEnvironment& session, ImageTarget& target, const ImageRequest& request,
                       const WriteImageSystem& system = {{}, UnmountFolder});

// The bar's position after total bytes of an image of imageSize bytes: (total * 100) / size.
int WriteImagePosition(std::uint64_t total, std::uint64_t imageSize);

}  // namespace kestrova
