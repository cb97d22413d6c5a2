// The CRC-32 of GPT headers, PNG chunks and ZIP entries (the reflected polynomial 0xEDB88320),
// kept running over pieces as they stream by or taken over one stretch of bytes.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

class Crc32 {
public:
    void Add(ByteView bytes);
    std::uint32_t value() const { return ~state_; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// The CRC-32 of bytes, whole.
std::uint32_t Crc32Of(ByteView bytes);

// A byte-at-a-time table of a reflected 32-bit CRC: CRC-32's polynomial and crc32c's alike.
constexpr std::array<std::uint32_t, 256> ReflectedCrcTable(std::uint32_t polynomial) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? polynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

}  // namespace kestrova
