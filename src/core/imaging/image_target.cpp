#include "imaging/image_target.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "volume/fd_volume.h"

namespace kestrova {

Result<std::unique_ptr<ImageTarget>> ImageTarget::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return SystemError(errno, "open " + path + " for writing");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return SystemError(code, "fstat " + path);
    }
    return std::unique_ptr<ImageTarget>(new ImageTarget(fd, path, info));
}

ImageTarget::~ImageTarget() {
    if (fd_ >= 0) ::close(fd_);
}

Status ImageTarget::Claim() {
    if (!isBlockDevice()) return {};
    int exclusive = ::open(path_.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC);
    if (exclusive < 0) return SystemError(errno, "claim " + path_);
    ::close(fd_);
    fd_ = exclusive;
    return {};
}

bool ImageTarget::IsSameAs(const std::string& imagePath) const {
    struct stat image {};
    if (::stat(imagePath.c_str(), &image) != 0) return false;
    if (isBlockDevice()) {
        if (S_ISBLK(image.st_mode)) return image.st_rdev == info_.st_rdev;
        // A loop device shows the file behind it; writing that file onto the device would
        // read back what it has just written.
        struct loop_info64 loop {};
        if (::ioctl(fd_, LOOP_GET_STATUS64, &loop) != 0) return false;
        return loop.lo_device == image.st_dev && loop.lo_inode == image.st_ino;
    }
    return image.st_dev == info_.st_dev && image.st_ino == info_.st_ino;
}

Status ImageTarget::Write(std::span<const std::uint8_t> bytes) { return WriteAll(fd_, bytes); }

Status ImageTarget::Finish() {
    if (fd_ < 0) return {};
    Status status;
    if (isBlockDevice() && ::fsync(fd_) != 0) status = SystemError(errno, "flush " + path_);
    if (::close(fd_) != 0 && status.ok()) status = SystemError(errno, "close " + path_);
    fd_ = -1;
    return status;
}

}  // namespace kestrova
