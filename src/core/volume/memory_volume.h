// A volume that lives in memory, for tests and fuzzing. It can be told to fail reads at chosen
// offsets, the way a failing disk does, so every failure path can be driven on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "volume/volume.h"

namespace kestrova {

class MemoryVolume final : public Volume {
public:
    explicit MemoryVolume(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // Any read that touches [offset, offset + length) fails with errorCode.
    void FailReadsAt(std::uint64_t offset, std::uint64_t length, int errorCode = EIO) {
        faults_.push_back({offset, length, errorCode});
    }

    // Lets a scan read ahead on another thread, as it does on a file or a device. Off by
    // default so that the order of reads, and so which read an injected fault hits, is fixed.
    void SetConcurrentReads(bool allowed) { concurrentReads_ = allowed; }

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return bytes_.size(); }
    bool AllowsConcurrentReads() const override { return concurrentReads_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // How many ReadAt calls were made: lets tests see that reads are batched.
    std::size_t readCount() const { return readCount_.count; }

private:
    struct Fault {
        std::uint64_t offset;
        std::uint64_t length;
        int errorCode;
    };
    std::vector<std::uint8_t> bytes_;
    std::vector<Fault> faults_;
    // Counted from the reading-ahead thread too; copied along with the volume.
    struct ReadCounter {
        std::atomic<std::size_t> count = 0;
        ReadCounter() = default;
        ReadCounter(const ReadCounter& other) : count(other.count.load()) {}
        ReadCounter& operator=(const ReadCounter& other) {
            count = other.count.load();
            return *this;
        }
    };
    ReadCounter readCount_;
    bool concurrentReads_ = false;
};

class MemoryOutput final : public OutputSink {
public:
    // Writes fail with ENOSPC once the output would grow beyond capacity.
    explicit MemoryOutput(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}
    Status Write(std::span<const std::uint8_t> bytes) override;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t writeCount() const { return writeCount_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t capacity_;
    std::size_t writeCount_ = 0;
};

}  // namespace kestrova
