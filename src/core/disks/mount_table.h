// The mount table of this process as /proc/self/mountinfo lists it: which device is mounted
// where. The disk list takes free space from it, Write image unmounts its target by it, and
// the system-volume guard finds the device that holds "/".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrova {

struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mountPoint;  // with the kernel's octal escapes (\040 for a blank) undone
    std::string source;      // the mount source, "/dev/sdb1" for a block device
};

// One entry per well-formed line, in the file's order (a mount stacked on another comes
// later); a line the kernel would never write is skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
Result<std::vector<MountEntry>> ReadMountTable(const std::string& mountInfoPath);

// Undoes the octal escapes that mountinfo uses for blanks, tabs, newlines and backslashes.
std::string DecodeMountField(std::string_view field);

}  // namespace kestrova
