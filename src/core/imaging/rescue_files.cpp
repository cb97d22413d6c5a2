#include "imaging/rescue_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "volume/fd_volume.h"

namespace kestrova {

namespace {

// Writes of at least this size start their writeback at once.
constexpr std::size_t kWriteBehindBytes = 256 * 1024;

}  // namespace

Status StoreRescueMap(const std::string& path, const RescueMap& map) {
    const std::string temporary = path + ".new";
    // A leftover from a crash is replaced; O_EXCL then makes sure the name is not a link
    // planted between the unlink and the open.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return SystemError(errno, "unlink " + temporary);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return SystemError(errno, "create " + temporary);
    const std::string text = map.Format();
    Status written = WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (written.ok() && ::fsync(fd) != 0) written = SystemError(errno, "fsync " + temporary);
    if (::close(fd) != 0 && written.ok()) written = SystemError(errno, "close " + temporary);
    if (written.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) written = SystemError(errno, "rename " + path);
    if (!written.ok()) ::unlink(temporary.c_str());
    return written;
}

Result<std::unique_ptr<RescueImageFile>> RescueImageFile::Open(const std::string& path, bool create) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return SystemError(errno, "open " + path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        Error error = SystemError(errno, "fstat " + path);
        ::close(fd);
        return error;
    }
    // A device or pipe under the image's name would be written over, not kept as an image.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return SystemError(EINVAL, path + " is not a regular file");
    }
    return std::unique_ptr<RescueImageFile>(new RescueImageFile(fd, info));
}

RescueImageFile::~RescueImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RescueImageFile::IsSameFileAs(const std::string& path) const {
    struct stat other {};
    return ::stat(path.c_str(), &other) == 0 && other.st_dev == info_.st_dev && other.st_ino == info_.st_ino;
}

Status RescueImageFile::Prepare(std::uint64_t size, bool fresh) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return SystemError(EFBIG, "the volume is too large");
    if (fresh && ::ftruncate(fd_, 0) != 0) return SystemError(errno, "empty the image");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return SystemError(errno, "fstat the image");
    if (static_cast<std::uint64_t>(info.st_size) < size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return SystemError(errno, "extend the image");
    return {};
}

Status RescueImageFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return SystemError(errno, "write the image at " + std::to_string(offset + done));
        }
        if (put == 0) return SystemError(ENOSPC, "write moved no bytes");
        done += static_cast<std::size_t>(put);
    }
    // Large blocks go to the disk now, beside the next reads, rather than all at once in the
    // flush before the next map: that flush then waits for little, and reading never stops for
    // seconds of writeback. A failure here shows in that flush; sector-sized writes wait for it.
    if (bytes.size() >= kWriteBehindBytes)
        (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                                SYNC_FILE_RANGE_WRITE);
    return {};
}

Status RescueImageFile::Sync() {
    if (::fdatasync(fd_) != 0) return SystemError(errno, "flush the image");
    return {};
}

Status RescueImageFile::Close() {
    if (fd_ < 0) return {};
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return SystemError(errno, "close the image");
    return {};
}

}  // namespace kestrova
