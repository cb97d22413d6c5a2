#include "volume/fd_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

// A descriptor someone else owns, written through OutputSink's plain zero-writing.
class DescriptorSink final : public OutputSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) {}
    Status Write(std::span<const std::uint8_t> bytes) override { return WriteAll(fd_, bytes); }

private:
    int fd_;
};

}  // namespace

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

Status WriteZerosOrHole(int fd, std::uint64_t count) {
    struct stat status {};
    if (count == 0) return {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || count > static_cast<std::uint64_t>(INT64_MAX)) {
        DescriptorSink zeros(fd);
        return zeros.WriteZeros(count);
    }
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) return SystemError(errno, "lseek");
    if (static_cast<std::uint64_t>(INT64_MAX - here) < count) return SystemError(EFBIG, "hole");
    const off_t end = here + static_cast<off_t>(count);
    // The file ends at least where the hole ends, so a file that ends in a hole has its size.
    if (end > status.st_size && ::ftruncate(fd, end) != 0) return SystemError(errno, "ftruncate");
    if (::lseek(fd, end, SEEK_SET) < 0) return SystemError(errno, "lseek");
    return {};
}

Status FdOutputFile::WriteZeros(std::uint64_t count) { return WriteZerosOrHole(fd_, count); }

Status FdOutputFile::Write(std::span<const std::uint8_t> bytes) { return WriteAll(fd_, bytes); }

Status FdOutputFile::Close() {
    if (fd_ < 0) return {};
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return SystemError(errno, "close");
    return {};
}

}  // namespace kestrova
