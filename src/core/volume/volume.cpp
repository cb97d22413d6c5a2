/*
 * Builds reads at a moving position on the ReadAt and Size of the concrete volume, and zero
 * filling on a sink's own Write.
 */
#include "volume/volume.h"

#include <algorithm>
#include <array>

namespace kestrova {

Status Volume::Seek(std::int64_t offset) {
    // Size() itself is accepted: a read there finds the end.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > Size())
        return SystemError(EINVAL, "seek to " + std::to_string(offset) + " outside the volume");
    position_ = offset;
    return {};
}

Result<std::size_t> Volume::Read(std::span<std::uint8_t> buffer) {
    auto read = ReadAt(static_cast<std::uint64_t>(position_), buffer);
    // A failed read leaves the position where it was.
    if (read.ok()) position_ += static_cast<std::int64_t>(read.value());
    return read;
}

Status OutputSink::WriteZeros(std::uint64_t count) {
    static const std::array<std::uint8_t, 65536> kZeros{};
    while (count > 0) {
        // 100000 zeros go out as 65536 and then 34464.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
        if (auto written = Write(std::span(kZeros.data(), piece)); !written.ok()) return written;
        count -= piece;
    }
    return {};
}

}  // namespace kestrova
