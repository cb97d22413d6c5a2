#include "imaging/image_target.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "volume/container_words.h"
#include "volume/device_broker.h"
#include "volume/disk_file.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"

namespace kestrova {

namespace {

// Two byte ranges [start, start + size) meet; no size means up to the file's end.
bool RangesMeet(const VolumeLocation& a, const VolumeLocation& b) {
    auto endOf = [](const VolumeLocation& location) {
        return location.size ? location.start + *location.size : UINT64_MAX;
    };
    // Ends are exclusive, so neighbours do not meet: for [0, 1048576) and [1048576, 2097152) the
    // second test is 1048576 < 1048576, which is false.
    return a.start < endOf(b) && b.start < endOf(a);
}

}  // namespace

Result<std::unique_ptr<ImageTarget>> ImageTarget::Open(const std::string& volumePath) {
    auto location = LocateVolumePath(volumePath);
    if (!location.ok()) return location.error();
    // A container file is refused; a device is a disk, whatever its first bytes hold, and is not
    // opened for reading here (that would ask the broker for it once more).
    struct stat named {};
    if (::stat(location->file.c_str(), &named) == 0 && S_ISREG(named.st_mode))
        if (const ContainerFormat format = ContainerFormatOf(location->file); format != ContainerFormat::None)
            return ContainerNotWritable(location->file, format);
    auto opened = OpenVolumeDescriptor(location->file, O_WRONLY);
    if (!opened.ok()) return opened.error();
    struct stat info {};
    if (::fstat(opened.value(), &info) != 0) {
        int code = errno;
        ::close(opened.value());
        return SystemError(code, "fstat " + location->file);
    }
    std::unique_ptr<ImageTarget> target(new ImageTarget(opened.value(), location->file, info));
    if (location->start != 0 || location->size) {
        target->rangeStart_ = location->start;
        if (location->size) {
            target->rangeSize_ = location->size;
        } else {
            // "disk.img@START": the bytes from START to the end of the file or device.
            auto whole = SizeOfDescriptor(target->fd_);
            if (!whole.ok()) return whole.error();
            target->rangeSize_ = whole.value() - std::min(whole.value(), location->start);
        }
    }
    if (Status moved = target->MoveToStart(); !moved.ok()) return moved.error();
    return target;
}

ImageTarget::~ImageTarget() {
    if (fd_ >= 0) ::close(fd_);
}

Status ImageTarget::MoveToStart() {
    if (::lseek(fd_, static_cast<off_t>(rangeStart_), SEEK_SET) < 0)
        return SystemError(errno, "seek " + path_ + " to " + std::to_string(rangeStart_));
    return {};
}

Status ImageTarget::Claim() {
    if (!isBlockDevice()) return {};
    // Once the mounts are gone; a user without access asks the broker again, for O_EXCL.
    auto exclusive = OpenDeviceDescriptor(path_, O_WRONLY | O_EXCL);
    // When the claim fails, the earlier descriptor stays open in fd_.
    if (!exclusive.ok()) return SystemError(exclusive.error().code, "claim " + path_);
    ::close(fd_);
    fd_ = exclusive.value();
    return MoveToStart();
}

bool ImageTarget::IsSameAs(const std::string& imagePath) const {
    auto image = LocateVolumePath(imagePath);
    if (!image.ok()) return false;
    struct stat imageInfo {};
    if (::stat(image->file.c_str(), &imageInfo) != 0) return false;
    bool sameFile = false;
    if (isBlockDevice()) {
        if (S_ISBLK(imageInfo.st_mode)) {
            sameFile = imageInfo.st_rdev == info_.st_rdev;
        } else {
            // A loop device shows the file behind it; writing that file onto the device would
            // read back what it has just written.
            struct loop_info64 loop {};
            // The ioctl fails on a device that is not a loop device, which counts as a different
            // file.
            sameFile = ::ioctl(fd_, LOOP_GET_STATUS64, &loop) == 0 && loop.lo_device == imageInfo.st_dev &&
                       loop.lo_inode == imageInfo.st_ino;
        }
    } else {
        // Device and inode numbers match through hard and symbolic links, which a comparison of
        // paths would miss.
        sameFile = imageInfo.st_dev == info_.st_dev && imageInfo.st_ino == info_.st_ino;
    }
    if (!sameFile) return false;
    const VolumeLocation target{path_, rangeStart_, rangeSize_};
    return RangesMeet(target, image.value());
}

Result<std::uint64_t> ImageTarget::Capacity() const {
    if (rangeSize_) return *rangeSize_;
    return SizeOfDescriptor(fd_);
}

Status ImageTarget::Write(std::span<const std::uint8_t> bytes) {
    if (!rangeSize_) return WriteAll(fd_, bytes);
    const std::uint64_t room = *rangeSize_ - std::min(written_, *rangeSize_);
    // With a range of 1000 bytes and 900 written, 300 more bytes find room for 100: those are
    // written, then ENOSPC is returned.
    const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    if (Status written = WriteAll(fd_, bytes.first(fits)); !written.ok()) return written;
    written_ += fits;
    if (fits < bytes.size()) return SystemError(ENOSPC, "the partition of " + path_ + " ends here");
    return {};
}

Status ImageTarget::Finish() {
    if (fd_ < 0) return {};
    Status status;
    if (isBlockDevice() && ::fsync(fd_) != 0) status = SystemError(errno, "flush " + path_);
    // Clean pages only go; a failure here costs the read-back nothing but its independence.
    if (isBlockDevice() && status.ok()) (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    // The close runs even after a failed flush, and the first error is the one reported.
    if (::close(fd_) != 0 && status.ok()) status = SystemError(errno, "close " + path_);
    // Linux releases the descriptor even when close reports an error, so the destructor must not
    // close it again.
    fd_ = -1;
    return status;
}

}  // namespace kestrova
