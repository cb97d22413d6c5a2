#include "volume/fd_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

Result<std::uint64_t> SizeOfDescriptor(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return SystemError(errno, "fstat");
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return SystemError(errno, "BLKGETSIZE64");
        return bytes;
    }
    if (S_ISREG(info.st_mode)) return static_cast<std::uint64_t>(info.st_size);
    if (S_ISDIR(info.st_mode)) return SystemError(EISDIR, "a folder is not a volume");
    // Character devices and pipes have no size; reads still work until they end.
    return std::uint64_t{0};
}

Result<std::unique_ptr<FdVolume>> FdVolume::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SystemError(errno, "open " + path);
    auto size = SizeOfDescriptor(fd);
    if (!size.ok()) {
        Error error = size.error();
        ::close(fd);
        return error;
    }
    return std::unique_ptr<FdVolume>(new FdVolume(fd, size.value()));
}

FdVolume::~FdVolume() { ::close(fd_); }

Result<std::size_t> ReadAllAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return SystemError(errno, "read at " + std::to_string(offset + done));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<std::size_t> FdVolume::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= size_) return std::size_t{0};
    if (buffer.size() > size_ - offset) buffer = buffer.first(static_cast<std::size_t>(size_ - offset));
    return ReadAllAt(fd_, offset, buffer);
}

Result<std::unique_ptr<FdOutputFile>> FdOutputFile::Create(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return SystemError(errno, "create " + path);
    return std::unique_ptr<FdOutputFile>(new FdOutputFile(fd));
}

FdOutputFile::~FdOutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return SystemError(errno, "write");
        }
        if (put == 0) return SystemError(ENOSPC, "write moved no bytes");
        done += static_cast<std::size_t>(put);
    }
    return {};
}

Status FdOutputFile::Write(std::span<const std::uint8_t> bytes) { return WriteAll(fd_, bytes); }

Status FdOutputFile::Close() {
    if (fd_ < 0) return {};
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return SystemError(errno, "close");
    return {};
}

}  // namespace kestrova
