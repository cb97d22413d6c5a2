// Volumes and output files over POSIX file descriptors: block devices and image files.
#pragma once

#include <memory>
#include <string>

#include "volume/volume.h"

namespace kestrova {

class FdVolume final : public Volume {
public:
    // Opens a block device or an image file read-only; the volume is never written through it.
    static Result<std::unique_ptr<FdVolume>> Open(const std::string& path);
    ~FdVolume() override;
    FdVolume(const FdVolume&) = delete;
    FdVolume& operator=(const FdVolume&) = delete;

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return size_; }
    // pread keeps no position, so any thread may read.
    bool AllowsConcurrentReads() const override { return true; }
    Result<std::size_t> RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint32_t RetryBlockSize() const override { return retryBlock_; }
    std::optional<std::uint32_t> DeviceSectorSize() const override { return deviceSector_; }
    int fd() const { return fd_; }

private:
    FdVolume(int fd, std::uint64_t size, std::uint32_t logicalBlock, std::optional<std::uint32_t> deviceSector)
        : fd_(fd), size_(size), retryBlock_(logicalBlock), deviceSector_(deviceSector) {}
    // The second descriptor, opened with O_DIRECT at the first retry; false when direct reads
    // can't be had here (a file system without them), after which retries read as ReadAt does.
    bool OpenDirect();
    Result<std::size_t> ReadDirect(std::uint64_t offset, std::span<std::uint8_t> buffer);

    int fd_;
    std::uint64_t size_;
    std::uint32_t retryBlock_;
    std::optional<std::uint32_t> deviceSector_;
    int directFd_ = -1;
    bool directRefused_ = false;
};

// Opens a block device or regular file with flags (O_RDONLY or O_WRONLY; O_CLOEXEC is
// added). Any other kind of file is refused with kNotAVolumeCode before it is opened (a FIFO
// would wait for a writer) and again after (the path may change in between).
Result<int> OpenVolumeDescriptor(const std::string& path, int flags);

// The size of an open block device or regular file.
Result<std::uint64_t> SizeOfDescriptor(int fd);

class FdOutputFile final : public OutputSink {
public:
    // Creates the file for writing, never through a symbolic link at its last component: a
    // new name is created exclusively; an existing regular file is replaced by name (unlinked,
    // then created anew, so no other hard link to it is written); a symbolic link is refused
    // (ELOOP); an existing device or FIFO is opened for writing where it is.
    static Result<std::unique_ptr<FdOutputFile>> Create(const std::string& path);
    // Writes to an open descriptor (standard output), which the file then owns and closes.
    static std::unique_ptr<FdOutputFile> Adopt(int fd);
    ~FdOutputFile() override;
    FdOutputFile(const FdOutputFile&) = delete;
    FdOutputFile& operator=(const FdOutputFile&) = delete;

    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteZeros(std::uint64_t count) override;
    std::optional<std::uint64_t> RoomLeft() const override;
    // A regular file only; anything else is left as it is.
    Status SetModificationTime(std::int64_t unixSeconds) override;
    // Closes the file and reports a failure that only the close reveals (a full NFS share).
    Status Close() override;
    int fd() const { return fd_; }

private:
    explicit FdOutputFile(int fd) : fd_(fd) {}
    int fd_;
};

// Writes all of bytes to fd, retrying EINTR and short writes; a write of 0 bytes is ENOSPC.
Status WriteAll(int fd, std::span<const std::uint8_t> bytes);
// The room left on the file system of a regular file's descriptor; nothing for anything else.
std::optional<std::uint64_t> RoomLeftFor(int fd);
// Moves a regular file's position past count bytes and grows the file to it, leaving a hole;
// anything else (a pipe, a terminal) gets the zeros written.
Status WriteZerosOrHole(int fd, std::uint64_t count);
// Reads up to buffer.size() bytes at offset, retrying EINTR and short reads until the end.
Result<std::size_t> ReadAllAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

}  // namespace kestrova
