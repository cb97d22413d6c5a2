#include "volume/volume.h"

namespace kestrova {

Status Volume::Seek(std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > Size())
        return SystemError(EINVAL, "seek to " + std::to_string(offset) + " outside the volume");
    position_ = offset;
    return {};
}

Result<std::size_t> Volume::Read(std::span<std::uint8_t> buffer) {
    auto read = ReadAt(static_cast<std::uint64_t>(position_), buffer);
    if (read.ok()) position_ += static_cast<std::int64_t>(read.value());
    return read;
}

}  // namespace kestrova
