// Large buffers that the kernel may back with 2 MiB pages: filling one costs a single page
// fault instead of 512, which on a virtual machine is most of the cost of touching new memory.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kestrova {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// At least bytes of uninitialised memory; from 512 KiB on, aligned to 2 MiB, rounded up to a
// multiple of it and with the huge-page hint given. nullptr when there is no memory. Free with
// std::free.
void* AllocateHugePageHinted(std::size_t bytes);

}  // namespace kestrova
