#include "base/huge_pages.h"

#include <sys/mman.h>

namespace kestrova {

void* AllocateHugePageHinted(std::size_t bytes) {
    // A small buffer would pay for a whole huge page (zeroing 2 MiB) to save a few faults.
    if (bytes < kHugePageBytes / 4) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - kHugePageBytes) return nullptr;
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* memory = std::aligned_alloc(kHugePageBytes, rounded);
    // A hint only: where huge pages are not to be had the memory is backed by ordinary pages.
    if (memory != nullptr) (void)madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

bool ByteBlock::Reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    void* memory = AllocateHugePageHinted(bytes);
    if (memory == nullptr) return false;
    bytes_.reset(static_cast<std::uint8_t*>(memory));
    capacity_ = bytes;
    return true;
}

}  // namespace kestrova
