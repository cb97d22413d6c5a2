// The volume a rescue reads: opened so that reads bypass the page cache where the device or
// file system allows it (O_DIRECT), so that a failed read is a failure of the disk itself and
// a good one is not served from a copy the kernel kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

// Buffers handed to a direct read start at a multiple of this, which covers every logical
// sector size a block device reports.
inline constexpr std::size_t kDirectAlignment = 4096;

struct RescueSource {
    std::unique_ptr<Volume> volume;
    // The smallest unit the device reads (its logical sector): what bad areas are split down to.
    std::uint32_t sectorSize = 512;
};

// A file or block device read with O_DIRECT where it can be: reads whose offset, length and
// buffer are multiples of the sector size and of kDirectAlignment go around the page cache;
// any other read, and every read once the kernel has refused direct I/O (EINVAL), goes through
// a second, ordinary descriptor.
class DirectVolume final : public Volume {
public:
    static Result<std::unique_ptr<DirectVolume>> Open(const std::string& path);
    ~DirectVolume() override;
    DirectVolume(const DirectVolume&) = delete;
    DirectVolume& operator=(const DirectVolume&) = delete;

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return size_; }
    std::uint32_t sectorSize() const { return sectorSize_; }
    bool readsDirectly() const { return directFd_ >= 0; }

private:
    DirectVolume(int bufferedFd, int directFd, std::uint64_t size, std::uint32_t sectorSize)
        : bufferedFd_(bufferedFd), directFd_(directFd), size_(size), sectorSize_(sectorSize) {}
    bool Aligned(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

    int bufferedFd_;
    int directFd_;  // -1 when direct reads are not possible
    std::uint64_t size_;
    std::uint32_t sectorSize_;
};

// Opens a volume path ("/dev/sdb1", "disk.img", "disk.img#2") for a rescue.
Result<RescueSource> OpenRescueSource(const std::string& volumePath);

}  // namespace kestrova
