/*
 * Strips any partition or offset suffix from a volume path and refuses the file beneath it when
 * its type cannot be a volume.
 */
#include "volume/volume_kind.h"

#include "volume/volume_name.h"

namespace kestrova {

Status CheckVolumeKind(const std::string& volumePath) {
    const std::string file = ParseVolumeName(volumePath).file;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || IsVolumeKind(info.st_mode)) return {};
    return SystemError(kNotAVolumeCode, file + " is neither a block device nor a regular file");
}

}  // namespace kestrova
