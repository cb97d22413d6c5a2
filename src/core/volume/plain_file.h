// Whether a file named as a volume is only a file: a regular file that is no disk-image
// container and is too short for a boot sector, or text without a boot sector or partition table
// Kestrova knows. Listed as a disk, it would only be one of 0 MB that every command refuses in
// its own way; the window's disk list and kestrova-cli disks refuse it alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrova {

// Text: printable ASCII, tabs and line ends, and well-formed UTF-8 (a sequence cut at the end
// of the bytes counts). Every boot sector, partition table and raw image has zeros and other
// control bytes in its first sectors.
bool IsText(std::span<const std::uint8_t> bytes);

// True for such a file at path; false for anything else (a device, a folder, a path that can't
// be examined, an image of any size that holds something other than text).
bool IsPlainFile(const std::string& path);

}  // namespace kestrova
