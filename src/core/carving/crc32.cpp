/*
 * Computes a CRC-32 byte by byte through a table built at compile time. The state is carried
 * uninverted between calls to Add, so pieces of any size give the same result as one run.
 */
#include "carving/crc32.h"

#include <array>

namespace kestrova {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

void Crc32::Add(ByteView bytes) {
    std::uint32_t c = state_;
    const std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    state_ = c;
}

}  // namespace kestrova
