// Opens the file or device a volume name names as the disk it holds: a raw image or a device
// as its own bytes, a disk-image container (volume/container_format.h) as the disk inside it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "volume/container_format.h"
#include "volume/volume.h"

namespace kestrova {

Result<std::unique_ptr<Volume>> OpenDiskFile(const std::string& path);

// The container the file at path is, by its signature; None for a raw image or device and for
// a path that can't be read.
ContainerFormat ContainerFormatOf(const std::string& path);

struct ImageCaseData;
// The case data of the Expert Witness image at path; none for any other file, or one that
// doesn't open.
std::optional<ImageCaseData> ReadImageCaseData(const std::string& path);

}  // namespace kestrova
