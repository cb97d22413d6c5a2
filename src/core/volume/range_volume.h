// A volume over a byte range of another volume: a partition of a whole-disk image or device.
// Offsets are relative to the range's first byte, and no read ever reaches outside the range,
// so a scan or an image of one partition cannot touch its neighbours.
#pragma once

#include <cstdint>
#include <memory>

#include "volume/volume.h"

namespace kestrova {

class RangeVolume final : public Volume {
public:
    // Owns base. A range that runs past base's end is cut at that end; one that starts past it
    // is empty.
    RangeVolume(std::unique_ptr<Volume> base, std::uint64_t start, std::uint64_t length);
    // Borrows base, which must outlive the range.
    RangeVolume(Volume& base, std::uint64_t start, std::uint64_t length);

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return length_; }
    bool AllowsConcurrentReads() const override { return base_->AllowsConcurrentReads(); }
    Result<std::size_t> RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    // A partition starts at a multiple of its disk's logical block, so the disk's unit holds.
    std::uint32_t RetryBlockSize() const override { return base_->RetryBlockSize(); }
    std::uint64_t start() const { return start_; }

private:
    std::unique_ptr<Volume> owned_;
    Volume* base_;
    std::uint64_t start_;
    std::uint64_t length_;
};

}  // namespace kestrova
