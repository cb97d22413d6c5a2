// Large buffers that the kernel may back with 2 MiB pages: filling one costs a single page
// fault instead of 512, which on a virtual machine is most of the cost of touching new memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrova {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

// At least bytes of uninitialised memory; from 512 KiB on, aligned to 2 MiB, rounded up to a
// multiple of it and with the huge-page hint given. nullptr when there is no memory. Free with
// std::free.
void* AllocateHugePageHinted(std::size_t bytes);

// A reusable buffer of uninitialised bytes from AllocateHugePageHinted, for blocks read from a
// volume: it is filled by the read, so it is never zeroed first, and a 2 MiB block costs one
// page fault instead of 512.
class ByteBlock {
public:
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }
    // Makes room for at least bytes, dropping the contents when it must grow. False when
    // there is no memory; the buffer is then left as it was.
    bool Reserve(std::size_t bytes);
    void swap(ByteBlock& other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(capacity_, other.capacity_);
    }

private:
    std::unique_ptr<std::uint8_t[], FreeDeleter> bytes_;
    std::size_t capacity_ = 0;
};

}  // namespace kestrova
