#include "volume/fd_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "volume/device_broker.h"
#include "volume/volume_kind.h"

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

// A block device's logical sector size (BLKSSZGET); none for a file, or a size no disk has.
std::optional<std::uint32_t> BlockDeviceSectorSize(int fd) {
    struct stat info {};
    int bytes = 0;
    if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode) && ::ioctl(fd, BLKSSZGET, &bytes) == 0 && bytes >= 512 &&
        bytes <= 65536 && (bytes & (bytes - 1)) == 0)
        return static_cast<std::uint32_t>(bytes);
    return std::nullopt;
}

std::uint32_t PageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page >= 512 && page <= 65536 ? static_cast<std::uint32_t>(page) : 4096;
}

}  // namespace

Result<int> OpenVolumeDescriptor(const std::string& path, int flags) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !IsVolumeKind(info.st_mode))
        return SystemError(kNotAVolumeCode, path + " is neither a block device nor a regular file");
    // A device the user may not open is asked of the broker (udisks2) before it is refused.
    auto opened = OpenDeviceDescriptor(path, flags | O_NONBLOCK);
    if (!opened.ok()) return opened.error();
    const int fd = opened.value();
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return SystemError(code, "fstat " + path);
    }
    // The path may have been swapped for another kind of file between the stat and the open.
    if (!IsVolumeKind(info.st_mode)) {
        ::close(fd);
        return SystemError(kNotAVolumeCode, path + " is neither a block device nor a regular file");
    }
    // Reads and writes of files and block devices never wait for O_NONBLOCK's sake; the flag
    // is dropped all the same, so the descriptor behaves as one opened without it.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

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
    auto opened = OpenVolumeDescriptor(path, O_RDONLY);
    if (!opened.ok()) return opened.error();
    const int fd = opened.value();
    auto size = SizeOfDescriptor(fd);
    if (!size.ok()) {
        Error error = size.error();
        ::close(fd);
        return error;
    }
    // The smallest unit a block device reads; 512 for an image file, whose file system reads
    // direct I/O in its device's blocks (and RetryAt moves to the page where it refuses 512).
    const std::optional<std::uint32_t> deviceSector = BlockDeviceSectorSize(fd);
    return std::unique_ptr<FdVolume>(new FdVolume(fd, size.value(), deviceSector.value_or(512), deviceSector));
}

FdVolume::~FdVolume() {
    if (directFd_ >= 0) ::close(directFd_);
    ::close(fd_);
}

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

bool FdVolume::OpenDirect() {
    // The same file or device again, through the descriptor's own name, so a path renamed since
    // the open can't swap in another file.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    directFd_ = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    // A device udisks2 opened for the user can't be opened again by its name; udisks2 hands out
    // a direct descriptor too while polkit remembers the user's password.
    if (directFd_ < 0 && (errno == EACCES || errno == EPERM)) {
        auto brokered = ReopenBrokeredDevice(fd_, O_RDONLY | O_DIRECT);
        if (brokered.ok()) directFd_ = brokered.value();
    }
    directRefused_ = directFd_ < 0;
    return !directRefused_;
}

Result<std::size_t> FdVolume::ReadDirect(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    const std::size_t block = retryBlock_;
    const std::size_t length = (buffer.size() + block - 1) / block * block;
    // O_DIRECT wants the buffer aligned too; the page covers every logical block size.
    void* aligned = nullptr;
    if (::posix_memalign(&aligned, PageSize(), length) != 0) return SystemError(ENOMEM, "direct read buffer");
    std::unique_ptr<void, decltype(&::free)> owned(aligned, &::free);
    ssize_t got = -1;
    do {
        got = ::pread(directFd_, aligned, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return SystemError(errno, "direct read at " + std::to_string(offset));
    const std::size_t useful = std::min(static_cast<std::size_t>(got), buffer.size());
    std::memcpy(buffer.data(), aligned, useful);
    return useful;
}

Result<std::size_t> FdVolume::RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= size_) return std::size_t{0};
    if (buffer.size() > size_ - offset) buffer = buffer.first(static_cast<std::size_t>(size_ - offset));
    const bool alignedAsked = offset % retryBlock_ == 0;
    if (alignedAsked && !directRefused_ && (directFd_ >= 0 || OpenDirect())) {
        auto read = ReadDirect(offset, buffer);
        if (read.ok() || read.error().code != EINVAL) return read;
        // The device or file system wants larger blocks than this one: the page from now on,
        // and no direct reads at all once the page is refused too.
        if (retryBlock_ < PageSize())
            retryBlock_ = PageSize();
        else
            directRefused_ = true;
    }
    return ReadAllAt(fd_, offset, buffer);
}

namespace {

constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Another program may put something at the name between the removal and the creation; a few
// tries are enough for any real race, and an endless one is never followed.
constexpr int kReplaceTries = 4;

// Opens the regular file that lstat described and empties it, once the open shows that it is
// still that file and still has no other name.
Result<int> EmptyInPlace(const std::string& path, const struct stat& existing) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SystemError(errno, "open " + path);
    struct stat opened {};
    int code = 0;
    if (::fstat(fd, &opened) != 0)
        code = errno;
    else if (opened.st_dev != existing.st_dev || opened.st_ino != existing.st_ino || opened.st_nlink != 1)
        code = EEXIST;
    else if (::ftruncate(fd, 0) != 0)
        code = errno;
    if (code == 0) return fd;
    ::close(fd);
    return SystemError(code, "empty " + path);
}

}  // namespace

Result<std::unique_ptr<FdOutputFile>> FdOutputFile::Create(const std::string& path) {
    for (int attempt = 0; attempt < kReplaceTries; ++attempt) {
        int fd = ::open(path.c_str(), kCreateNew, 0644);
        if (fd >= 0) return std::unique_ptr<FdOutputFile>(new FdOutputFile(fd));
        if (errno != EEXIST) return SystemError(errno, "create " + path);
        struct stat existing {};
        if (::lstat(path.c_str(), &existing) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: create it anew
            return SystemError(errno, "examine " + path);
        }
        // A symbolic link at the name would send the bytes to whatever file it names.
        if (S_ISLNK(existing.st_mode)) return SystemError(ELOOP, path + " is a symbolic link");
        if (!S_ISREG(existing.st_mode)) {
            // A device (/dev/null) or a FIFO is written where it is, never removed; O_NOFOLLOW
            // still refuses a link that took its place since the lstat.
            fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return SystemError(errno, "open " + path);
            return std::unique_ptr<FdOutputFile>(new FdOutputFile(fd));
        }
        // A regular file is replaced by name: the old file is unlinked and a new one created,
        // so that another hard link to the old file keeps its contents.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        // A folder that may not be changed still lets a file of its own be emptied, as long
        // as no other name leads to that file.
        if ((errno == EACCES || errno == EPERM) && existing.st_nlink == 1) {
            auto emptied = EmptyInPlace(path, existing);
            if (!emptied.ok()) return emptied.error();
            return std::unique_ptr<FdOutputFile>(new FdOutputFile(emptied.value()));
        }
        return SystemError(errno, "replace " + path);
    }
    return SystemError(EEXIST, "create " + path);
}

std::unique_ptr<FdOutputFile> FdOutputFile::Adopt(int fd) {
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

std::optional<std::uint64_t> RoomLeftFor(int fd) {
    struct stat status {};
    struct statvfs room {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::fstatvfs(fd, &room) != 0) return std::nullopt;
    return std::uint64_t{room.f_bavail} * room.f_frsize;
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

std::optional<std::uint64_t> FdOutputFile::RoomLeft() const { return RoomLeftFor(fd_); }

Status FdOutputFile::WriteZeros(std::uint64_t count) { return WriteZerosOrHole(fd_, count); }

Status FdOutputFile::Write(std::span<const std::uint8_t> bytes) { return WriteAll(fd_, bytes); }

Status FdOutputFile::SetModificationTime(std::int64_t unixSeconds) {
    // Only a file of its own takes the time: standard output may be a pipe or a terminal, and
    // an output device keeps its own times.
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return {};
    // Access and modification time both: the file was last used as it was last changed.
    const timespec times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    if (::futimens(fd_, times) != 0) return SystemError(errno, "futimens");
    return {};
}

Status FdOutputFile::Close() {
    if (fd_ < 0) return {};
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return SystemError(errno, "close");
    return {};
}

}  // namespace kestrova
