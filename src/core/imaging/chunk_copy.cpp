#include "imaging/chunk_copy.h"

#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "imaging/image_target.h"
#include "volume/fd_volume.h"

namespace kestrova {

namespace {

// sendfile from a file or block device at an offset to the output's current position.
class KernelCopier final : public ChunkCopier {
public:
    KernelCopier(int sourceFd, std::uint64_t sourceSize, int outputFd)
        : sourceFd_(sourceFd), sourceSize_(sourceSize), outputFd_(outputFd) {}

    Result<std::size_t> Stage(std::size_t maxBytes) override {
        staged_ = static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, sourceSize_ - offset_));
        return staged_;
    }

    Status Commit() override {
        std::size_t left = staged_;
        while (left > 0) {
            if (buffered_) return CommitBuffered(left);
            auto offset = static_cast<off_t>(offset_);
            ssize_t moved = ::sendfile(outputFd_, sourceFd_, &offset, left);
            if (moved < 0) {
                if (errno == EINTR) continue;
                // A file system without splice support refuses the first call; the same
                // bytes then go through a buffer.
                if (offset_ == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    buffered_ = true;
                    continue;
                }
                return SystemError(errno, "copy at " + std::to_string(offset_));
            }
            // The source shrank under the copy (a device that went away, a truncated file).
            if (moved == 0) return SystemError(EIO, "the source ended at " + std::to_string(offset_));
            offset_ += static_cast<std::uint64_t>(moved);
            left -= static_cast<std::size_t>(moved);
        }
        staged_ = 0;
        return {};
    }

private:
    Status CommitBuffered(std::size_t left) {
        if (buffer_.empty()) buffer_.resize(kCopyChunk);
        while (left > 0) {
            std::size_t length = std::min(left, buffer_.size());
            auto read = ReadAllAt(sourceFd_, offset_, std::span<std::uint8_t>(buffer_.data(), length));
            if (!read.ok()) return read.error();
            if (read.value() == 0) return SystemError(EIO, "the source ended at " + std::to_string(offset_));
            if (Status written = WriteAll(outputFd_, std::span<const std::uint8_t>(buffer_.data(), read.value()));
                !written.ok())
                return written;
            offset_ += read.value();
            left -= read.value();
        }
        staged_ = 0;
        return {};
    }

    bool buffered_ = false;
    std::vector<std::uint8_t> buffer_;
    int sourceFd_;
    std::uint64_t sourceSize_;
    int outputFd_;
    std::uint64_t offset_ = 0;
    std::size_t staged_ = 0;
};

int OutputDescriptor(OutputSink& output) {
    if (auto* file = dynamic_cast<FdOutputFile*>(&output)) return file->fd();
    // A partition's end is kept by ImageTarget::Write, which the kernel's copy would bypass.
    if (auto* target = dynamic_cast<ImageTarget*>(&output)) return target->isRange() ? -1 : target->fd();
    return -1;
}

// sendfile reads through the page cache, so it takes regular files and block devices; the
// same pair is required of the output, where character devices (/dev/full) refuse splicing.
bool IsFileOrBlockDevice(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

}  // namespace

Result<std::size_t> BufferedCopier::Stage(std::size_t maxBytes) {
    std::span<std::uint8_t> chunk(buffer_.data(), std::min(maxBytes, buffer_.size()));
    auto read = source_.ReadAt(offset_, chunk);
    if (!read.ok()) return read.error();
    staged_ = read.value();
    offset_ += staged_;
    return staged_;
}

Status BufferedCopier::Commit() {
    Status written = output_.Write(std::span<const std::uint8_t>(buffer_.data(), staged_));
    staged_ = 0;
    return written;
}

std::unique_ptr<ChunkCopier> MakeCopier(Volume& source, OutputSink& output) {
    auto* fdSource = dynamic_cast<FdVolume*>(&source);
    int outputFd = OutputDescriptor(output);
    if (fdSource != nullptr && outputFd >= 0 && IsFileOrBlockDevice(fdSource->fd()) && IsFileOrBlockDevice(outputFd))
        return std::make_unique<KernelCopier>(fdSource->fd(), fdSource->Size(), outputFd);
    return std::make_unique<BufferedCopier>(source, output);
}

int ClampPosition(std::uint64_t position) {
    return position > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(position);
}

CopyResult CopyChunks(ChunkCopier& copier, std::uint64_t expectedBytes, Progress& progress) {
    CopyResult result;
    for (;;) {
        auto staged = copier.Stage(kCopyChunk);
        if (!staged.ok()) return {CopyEnd::ReadFailed, staged.error().code, result.total};
        if (staged.value() == 0) return result;
        // The chunk is taken in 32768-byte steps: each one moves the bar, lets the window
        // run and, for Create image, lets Cancel stop the copy before the chunk is written.
        for (std::size_t done = 0; done < staged.value(); done += kProgressStep) {
            result.total += std::min(kProgressStep, staged.value() - done);
            if (!progress.Step(result.total, expectedBytes)) {
                result.end = CopyEnd::Cancelled;
                return result;
            }
        }
        if (Status written = copier.Commit(); !written.ok())
            return {CopyEnd::WriteFailed, written.error().code, result.total};
    }
}

}  // namespace kestrova
