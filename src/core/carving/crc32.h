// The CRC-32 of PNG chunks and ZIP entries (the reflected polynomial 0xEDB88320), kept running
// over pieces as they stream by.
#pragma once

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

}  // namespace kestrova
