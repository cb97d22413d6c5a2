// The volume that Write image writes to: a block device, or an image file that the user
// named as a volume. It is opened for writing first (so that missing rights show before any
// dialog), claimed exclusively once its mounts are gone, and written from its first byte.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "volume/volume.h"

namespace kestrova {

class ImageTarget final : public OutputSink {
public:
    // Opens the volume write-only. An existing file is not emptied: the bytes beyond the
    // image's length keep their contents, as on a device.
    static Result<std::unique_ptr<ImageTarget>> Open(const std::string& path);
    ~ImageTarget() override;
    ImageTarget(const ImageTarget&) = delete;
    ImageTarget& operator=(const ImageTarget&) = delete;

    // For a block device: opens it again with O_EXCL, which the kernel refuses (EBUSY) while
    // the device or one of its partitions is still mounted or claimed; the first descriptor
    // is then closed. Regular files are not claimed: O_EXCL has no meaning for them.
    Status Claim();
    // True when the image at imagePath is this volume: the same device, the same file, or the
    // file behind this loop device.
    bool IsSameAs(const std::string& imagePath) const;

    Status Write(std::span<const std::uint8_t> bytes) override;
    // Flushes a device's writes (a failure the page cache would otherwise hide) and closes.
    Status Finish();
    int fd() const { return fd_; }
    bool isBlockDevice() const { return S_ISBLK(info_.st_mode); }

private:
    ImageTarget(int fd, std::string path, const struct stat& info) : fd_(fd), path_(std::move(path)), info_(info) {}
    int fd_;
    std::string path_;
    struct stat info_;
};

}  // namespace kestrova
