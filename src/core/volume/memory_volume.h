// A volume that lives in memory, for tests and fuzzing. It can be told to fail reads at chosen
// offsets, the way a failing disk does, so every failure path can be driven on purpose.
#pragma once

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

    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    std::uint64_t Size() const override { return bytes_.size(); }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // How many ReadAt calls were made: lets tests see that reads are batched.
    std::size_t readCount() const { return readCount_; }

private:
    struct Fault {
        std::uint64_t offset;
        std::uint64_t length;
        int errorCode;
    };
    std::vector<std::uint8_t> bytes_;
    std::vector<Fault> faults_;
    std::size_t readCount_ = 0;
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
