#include "ntfs/ntfs_runs.h"

#include <algorithm>

namespace kestrova {

std::int64_t ReadRunField(ByteView field) {
    const std::size_t width = field.size() < 8 ? field.size() : 8;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{field.Le8(i)} << (8 * i);
    // Sign-extend from the top bit of the last byte; a full 8-byte field already carries it.
    if (width > 0 && width < 8 && (field.Le8(width - 1) & 0x80) != 0) value |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(value);
}

std::optional<DataRun> RunListDecoder::Stop(bool damaged) {
    done_ = true;
    damaged_ = damaged;
    return std::nullopt;
}

std::optional<DataRun> RunListDecoder::Next() {
    if (done_) return std::nullopt;
    // A list that reaches the attribute's end without its 0 byte has run off it.
    if (position_ >= runList_.size()) return Stop(true);
    const std::uint8_t header = runList_.Le8(position_);
    if (header == 0) return Stop(false);
    const std::size_t lengthWidth = header & 0x0F, offsetWidth = header >> 4;
    if (lengthWidth > 8 || offsetWidth > 8 || !runList_.Has(position_ + 1, lengthWidth + offsetWidth))
        return Stop(true);
    const std::int64_t length = ReadRunField(runList_.Sub(position_ + 1, lengthWidth));
    const std::int64_t delta = ReadRunField(runList_.Sub(position_ + 1 + lengthWidth, offsetWidth));
    if (length < 0 || length > INT64_C(0xFFFFFFFF)) return Stop(true);
    std::int64_t first = 0;
    if (__builtin_add_overflow(runningCluster_, delta, &first)) return Stop(true);
    runningCluster_ = first;
    position_ += 1 + lengthWidth + offsetWidth;
    return DataRun{first, static_cast<std::uint32_t>(length), offsetWidth == 0};
}

VolumeRunBounds::Admitted VolumeRunBounds::Admit(const DataRun& run, std::uint64_t skip, std::uint64_t count) {
    if (run.sparse) return {count, 0};
    const std::uint64_t allowed = std::min(count, left_);
    if (allowed < count) damaged_ = exhausted_ = true;
    left_ -= allowed;
    // A run that starts before the volume (a negative cluster) lies nowhere on it.
    std::uint64_t onVolume = 0;
    if (run.firstCluster >= 0 && static_cast<std::uint64_t>(run.firstCluster) < volumeClusters_ &&
        skip < volumeClusters_ - static_cast<std::uint64_t>(run.firstCluster))
        onVolume = std::min(allowed, volumeClusters_ - static_cast<std::uint64_t>(run.firstCluster) - skip);
    if (onVolume < allowed) damaged_ = true;
    return {onVolume, allowed - onVolume};
}

}  // namespace kestrova
