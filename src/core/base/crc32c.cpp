#include "base/crc32c.h"

#include <array>

namespace kestrova {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0x82F63B78u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32c(std::uint32_t seed, ByteView bytes) {
    std::uint32_t crc = seed;
    for (std::size_t i = 0; i < bytes.size(); ++i) crc = kTable[(crc ^ bytes.data()[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace kestrova
