// The volume that Write image writes to: a block device, an image file that the user named as
// a volume, or one partition of either ("disk.img#2") or its bytes from one on
// ("disk.img@1048576"), whose byte range bounds every write.
// It is opened for writing first (so that missing rights show before any dialog), claimed
// exclusively once its mounts are gone, and written from its first byte.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

class ImageTarget final : public OutputSink {
public:
    // Opens the volume write-only. An existing file is not emptied: the bytes beyond the
    // image's length keep their contents, as on a device. Anything but a block device or a
    // regular file is refused (kNotAVolumeCode) before it is opened; a partition the table
    // does not hold is ENOENT.
    static Result<std::unique_ptr<ImageTarget>> Open(const std::string& volumePath);
    ~ImageTarget() override;
    ImageTarget(const ImageTarget&) = delete;
    ImageTarget& operator=(const ImageTarget&) = delete;

    // For a block device: opens it again with O_EXCL, which the kernel refuses (EBUSY) while
    // the device or one of its partitions is still mounted or claimed; the first descriptor
    // is then closed. Regular files are not claimed: O_EXCL has no meaning for them.
    Status Claim();
    // True when writing the image at imagePath here would overwrite the image while it is
    // read: the same device, the same file, or the file behind this loop device, unless both
    // are partitions of one disk whose byte ranges do not meet.
    bool IsSameAs(const std::string& imagePath) const;

    // How many bytes the volume holds: a partition's length, a device's size, a regular file's
    // length (a file is written in place and never grows).
    Result<std::uint64_t> Capacity() const;

    // Writes at the current position; within a partition, the bytes that would pass its end
    // are not written and the write fails with ENOSPC, as a device's end refuses them.
    Status Write(std::span<const std::uint8_t> bytes) override;
    // Flushes a device's writes (a failure the page cache would otherwise hide), drops them from
    // the page cache so that reading them back asks the device, and closes.
    Status Finish();
    int fd() const { return fd_; }
    bool isBlockDevice() const { return S_ISBLK(info_.st_mode); }
    // True for a partition: writes must go through Write, which keeps them inside it.
    bool isRange() const { return rangeSize_.has_value(); }
    // The file or device that holds the volume ("disk.img" for "disk.img#2").
    const std::string& file() const { return path_; }

private:
    ImageTarget(int fd, std::string path, const struct stat& info) : fd_(fd), path_(std::move(path)), info_(info) {}
    Status MoveToStart();
    int fd_;
    std::string path_;
    struct stat info_;
    std::uint64_t rangeStart_ = 0;
    std::optional<std::uint64_t> rangeSize_;
    std::uint64_t written_ = 0;
};

}  // namespace kestrova
