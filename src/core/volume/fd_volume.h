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
    int fd() const { return fd_; }

private:
    FdVolume(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

// The size of an open block device or regular file.
Result<std::uint64_t> SizeOfDescriptor(int fd);

class FdOutputFile final : public OutputSink {
public:
    // Creates the file, or empties an existing one, for writing.
    static Result<std::unique_ptr<FdOutputFile>> Create(const std::string& path);
    ~FdOutputFile() override;
    FdOutputFile(const FdOutputFile&) = delete;
    FdOutputFile& operator=(const FdOutputFile&) = delete;

    Status Write(std::span<const std::uint8_t> bytes) override;
    Status WriteZeros(std::uint64_t count) override;
    // Closes the file and reports a failure that only the close reveals (a full NFS share).
    Status Close();
    int fd() const { return fd_; }

private:
    explicit FdOutputFile(int fd) : fd_(fd) {}
    int fd_;
};

// Writes all of bytes to fd, retrying EINTR and short writes; a write of 0 bytes is ENOSPC.
Status WriteAll(int fd, std::span<const std::uint8_t> bytes);
// Moves a regular file's position past count bytes and grows the file to it, leaving a hole;
// anything else (a pipe, a terminal) gets the zeros written.
Status WriteZerosOrHole(int fd, std::uint64_t count);
// Reads up to buffer.size() bytes at offset, retrying EINTR and short reads until the end.
Result<std::size_t> ReadAllAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

}  // namespace kestrova
