// A volume: the bytes of a block device, an image file or a buffer, read from its first byte.
// Reads follow a current position that Seek moves, as the recovery code expects of a volume
// handle; ReadAt reads anywhere without moving it, for large read-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/result.h"
#include "volume/unreadable_ranges.h"

namespace kestrova {

class Volume {
public:
    virtual ~Volume() = default;

    // Moves the position. A position below 0 or past the volume's end fails with EINVAL, the
    // way a block device refuses it, so that a damaged offset is a failed seek on every volume.
    Status Seek(std::int64_t offset);
    // Reads up to buffer.size() bytes at the position and moves the position by what was read.
    // 0 bytes means the end of the volume.
    Result<std::size_t> Read(std::span<std::uint8_t> buffer);
    std::int64_t Position() const { return position_; }

    // Reads up to buffer.size() bytes at offset; fewer only at the volume's end.
    virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
    virtual std::uint64_t Size() const = 0;
    // True when ReadAt may be called from another thread while this one reads too, so that a
    // block can be read ahead; a volume that counts or stages its reads says false.
    virtual bool AllowsConcurrentReads() const { return false; }

    // A read again after a failed one, of one retry block (RetryBlockSize bytes at a multiple of
    // it): a device or file read around the page cache (O_DIRECT) where it allows it, so that the
    // disk itself answers for just that block; other volumes read as ReadAt does.
    virtual Result<std::size_t> RetryAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
        return ReadAt(offset, buffer);
    }
    // The unit a failed read is narrowed down to: the device's logical block, or the page when
    // the device or file refuses direct reads of less.
    virtual std::uint32_t RetryBlockSize() const { return 512; }
    // The logical sector size the kernel gives the block device under the volume (BLKSSZGET),
    // in which its partition table counts; none for an image file or a buffer, whose table
    // says itself what it counts in.
    virtual std::optional<std::uint32_t> DeviceSectorSize() const { return std::nullopt; }

    // The ranges that hold no data read from the disk (a rescued image's zeros where the disk
    // failed); none unless the opener found a rescue map for this volume.
    const UnreadableRanges& unreadable() const { return unreadable_; }
    void SetUnreadable(UnreadableRanges ranges) { unreadable_ = std::move(ranges); }

private:
    std::int64_t position_ = 0;
    UnreadableRanges unreadable_;
};

// Something a restore or an image is written to: a file, or a buffer in tests.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Writes all of bytes, retrying short writes; a write that moves no bytes is a failure
    // (ENOSPC), so a full disk never loops and never passes for success.
    virtual Status Write(std::span<const std::uint8_t> bytes) = 0;
    // Writes count zero bytes: a sink that can seek leaves a hole instead, so a sparse file's
    // holes take no room; the default writes the zeros.
    virtual Status WriteZeros(std::uint64_t count);
    // The bytes that can still be written, where the sink knows (a file on a file system);
    // nothing for a pipe or a buffer.
    virtual std::optional<std::uint64_t> RoomLeft() const { return std::nullopt; }
    // Gives the written file the deleted file's modification time (Unix seconds), where the
    // sink is a regular file; a pipe, a device or a buffer ignores it.
    virtual Status SetModificationTime(std::int64_t unixSeconds) {
        (void)unixSeconds;
        return {};
    }
    // Ends the output, reporting a failure that only the end reveals (a full NFS share); a
    // sink with nothing to end answers success. A file written under a temporary name is
    // thrown away: nothing is left under its own name (as when the sink is dropped unended).
    virtual Status Close() { return {}; }
    // Ends an output that is to stay: a file written under a temporary name (or none) gets its
    // own name only now, so that a restore that failed or was stopped never looks restored.
    // Every other sink just ends.
    virtual Status Keep() { return Close(); }
    // Keeps an output made without its name (a batch's, which its namer names as it is kept)
    // under name in its folder, never replacing an entry. A name that can't be given (EEXIST,
    // a name too long, a character the file system refuses) leaves the output as it was, to be
    // given another name or dropped. A sink with no name of its own (a buffer) just ends.
    virtual Status KeepAs(const std::string& name) {
        (void)name;
        return Keep();
    }
};

}  // namespace kestrova
