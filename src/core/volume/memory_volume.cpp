/*
 * Serves reads from a byte vector, cut short at its end and failed where they touch an injected
 * fault, and collects writes in another vector up to a fixed capacity.
 */
#include "volume/memory_volume.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

Result<std::size_t> MemoryVolume::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    ++readCount_.count;
    if (offset >= bytes_.size() || buffer.empty()) return std::size_t{0};  // an empty span may hold no memory
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
    for (const Fault& fault : faults_) {
        // One shared byte fails the whole read; length is already cut at the data's end, so bytes
        // asked for beyond it trigger nothing.
        if (offset < fault.offset + fault.length && fault.offset < offset + length)
            return SystemError(fault.errorCode, "injected read failure at " + std::to_string(offset));
    }
    std::memcpy(buffer.data(), bytes_.data() + offset, length);
    return length;
}

Status MemoryOutput::Write(std::span<const std::uint8_t> bytes) {
    ++writeCount_;
    if (bytes.size() > capacity_ - bytes_.size()) return SystemError(ENOSPC, "memory output full");
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

}  // namespace kestrova
