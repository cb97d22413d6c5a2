#include "base/crc32c.h"

#include <array>
#include <cstring>

#include "base/crc32.h"

namespace kestrova {

namespace {

constexpr std::array<std::uint32_t, 256> kTable = ReflectedCrcTable(0x82F63B78u);

std::uint32_t Crc32cByTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
// SSE 4.2's crc32 instruction is this very checksum: eight bytes a step where the table takes
// one. A scan checks every inode copy the journal holds, so this is most of its arithmetic.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cByInstruction(std::uint32_t crc, const std::uint8_t* data,
                                                                    std::size_t size) {
    std::uint64_t wide = crc;
    std::size_t i = 0;
    for (; size - i >= 8; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, 8);  // the instruction reads the bytes in little-endian order
        wide = __builtin_ia32_crc32di(wide, word);
    }
    crc = static_cast<std::uint32_t>(wide);
    for (; i < size; ++i) crc = __builtin_ia32_crc32qi(crc, data[i]);
    return crc;
}

bool HasInstruction() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return has;
}
#endif

}  // namespace

std::uint32_t Crc32c(std::uint32_t seed, ByteView bytes) {
#if defined(__x86_64__)
    if (HasInstruction()) return Crc32cByInstruction(seed, bytes.data(), bytes.size());
#endif
    return Crc32cByTable(seed, bytes.data(), bytes.size());
}

}  // namespace kestrova
