// Create image: the selected volume, byte for byte from its first byte to its end, into
// disk_<name>.img in a folder the user chooses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disks/disk_list.h"
#include "host/command_environment.h"
#include "imaging/image_report.h"
#include "imaging/image_request.h"

namespace kestrova {

// Opens the volume an image is made of; a failure comes back as its report (the refusal of a
// path that is no volume, a name's partition the file lacks, the system's text).
Result<std::unique_ptr<Volume>, ImageReport> OpenImageSource(CommandEnvironment& session,
                                                             const std::string& volumePath);

// The command, its report told through the session's host. selectedDisk is the disk row's text (nothing when no row is
// selected); driveSizes gives the capacity that scales the progress bar; freeBytesOf tells the room left on the chosen
// folder's disk (nothing: unknown, not checked).
CommandOutcome OnCreateImage(CommandEnvironment& session, const std::optional<std::string>& selectedDisk,
                             DriveSizeMap& driveSizes, const FreeSpaceQuery& freeBytesOf = FreeBytesForCaller);

// The copy itself, once the folder is chosen: the volume into disk_<name>.img there, an earlier
// image replaced only when request.confirm says so, refused when the folder's disk lacks the
// room (freeBytesOf). capacityMB scales the bar (0: the volume's own size does). The report
// says what went wrong, or "Image file ... saved"; Done only for a whole image.
ImageReport CreateImage(CommandEnvironment& session, std::unique_ptr<Volume> volume, const ImageRequest& request,
                        std::uint32_t capacityMB, const FreeSpaceQuery& freeBytesOf = FreeBytesForCaller);

// The <name> of disk_<name>.img: a device's base name ("sdb1", "vg-root"), an image file's
// stem ("backup" for backup.img); "disk-p2" for "disk.img#2", "disk-at1048576" for
// "disk.img@1048576".
std::string ImageBaseName(const std::string& volumePath);
// folder + "/disk_" + name + ".img"; the separator is always added, as a folder chooser's
// path never ends in one (a doubled "/" after "/" itself is harmless).
std::string ImageFileName(const std::string& folder, const std::string& volumePath);

// The bar's position after total bytes: ((total / 1,000,000) * 100) / capacityMB. A volume
// under 1,000,000 bytes has a capacity of 0 MB; its bar follows the bytes of its real size.
int CreateImagePosition(std::uint64_t total, std::uint32_t capacityMB, std::uint64_t volumeSize);

}  // namespace kestrova
