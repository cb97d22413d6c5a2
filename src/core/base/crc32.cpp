#include "base/crc32.h"

namespace kestrova {

namespace {

constexpr std::array<std::uint32_t, 256> kTable = ReflectedCrcTable(0xEDB88320u);

}  // namespace

void Crc32::Add(ByteView bytes) {
    std::uint32_t c = state_;
    const std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    state_ = c;
}

std::uint32_t Crc32Of(ByteView bytes) {
    Crc32 crc;
    crc.Add(bytes);
    return crc.value();
}

}  // namespace kestrova
