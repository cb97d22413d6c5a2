#include "disk_source.h"

#include <sys/stat.h>

#include <cerrno>

namespace kestrova::gui {

std::vector<DiskRow> ListMachineDisks() { return {}; }

Result<std::vector<DiskRow>> ImageFileRows(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return SystemError(errno, "stat " + path);
    DiskRow row;
    row.path = path;
    row.capacityMB = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size) / 1000000u);
    row.imageFile = true;
    return std::vector<DiskRow> {row};
}

}  // namespace kestrova::gui
