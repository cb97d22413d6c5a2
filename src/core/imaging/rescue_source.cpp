#include "imaging/rescue_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "volume/device_broker.h"
#include "volume/disk_file.h"
#include "volume/fd_volume.h"
#include "volume/partition_volume.h"
#include "volume/range_volume.h"

namespace kestrova {

namespace {

// The device's logical sector size; 512 for files and for a size the kernel reports oddly
// (only powers of two from 512 to 64 KiB are taken, so the splitting arithmetic stays sound).
std::uint32_t LogicalSectorSize(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) return 512;
    int size = 0;
    if (::ioctl(fd, BLKSSZGET, &size) != 0) return 512;
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return 512;
    return static_cast<std::uint32_t>(size);
}

}  // namespace

Result<std::unique_ptr<DirectVolume>> DirectVolume::Open(const std::string& path) {
    auto opened = OpenDeviceDescriptor(path, O_RDONLY);
    if (!opened.ok()) return opened.error();
    const int bufferedFd = opened.value();
    auto size = SizeOfDescriptor(bufferedFd);
    if (!size.ok()) {
        Error error = size.error();
        ::close(bufferedFd);
        return error;
    }
    // tmpfs and some FUSE file systems refuse O_DIRECT at the open (EINVAL); their reads then
    // all take the ordinary descriptor.
    auto direct = OpenDeviceDescriptor(path, O_RDONLY | O_DIRECT);
    const int directFd = direct.ok() ? direct.value() : -1;
    const std::uint32_t sectorSize = LogicalSectorSize(bufferedFd);
    return std::unique_ptr<DirectVolume>(new DirectVolume(bufferedFd, directFd, size.value(), sectorSize));
}

DirectVolume::~DirectVolume() {
    ::close(bufferedFd_);
    if (directFd_ >= 0) ::close(directFd_);
}

bool DirectVolume::Aligned(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    return offset % sectorSize_ == 0 && buffer.size() % sectorSize_ == 0 && address % kDirectAlignment == 0;
}

Result<std::size_t> DirectVolume::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= size_) return std::size_t{0};
    if (buffer.size() > size_ - offset) buffer = buffer.first(static_cast<std::size_t>(size_ - offset));
    if (directFd_ >= 0 && Aligned(offset, buffer)) {
        auto read = ReadAllAt(directFd_, offset, buffer);
        if (read.ok() || read.error().code != EINVAL) return read;
        // The file system took the open but refuses direct reads.
        ::close(directFd_);
        directFd_ = -1;
    }
    return ReadAllAt(bufferedFd_, offset, buffer);
}

Result<RescueSource> OpenRescueSource(const std::string& volumePath) {
    auto location = LocateVolumePath(volumePath);
    if (!location.ok()) return location.error();
    // A container is read through its library: its file's sectors are not the disk's, and direct
    // reads of them would narrow down nothing.
    if (ContainerFormatOf(location->file) != ContainerFormat::None) {
        auto volume = OpenVolumePath(volumePath);
        if (!volume.ok()) return volume.error();
        return RescueSource{std::move(volume).value(), 512};
    }
    auto file = DirectVolume::Open(location->file);
    if (!file.ok()) return file.error();
    RescueSource source;
    source.sectorSize = (*file)->sectorSize();
    if (location->start == 0 && !location->size) {
        source.volume = std::move(file).value();
    } else {
        const std::uint64_t size = location->size.value_or(UINT64_MAX);
        source.volume = std::make_unique<RangeVolume>(std::move(file).value(), location->start, size);
    }
    return source;
}

}  // namespace kestrova
