// Big-endian reads for the formats that store their numbers so (PNG, JPEG, TIFF "MM"), through
// the bounds-checked view: a read outside it yields 0.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

inline std::uint16_t Be16(ByteView bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.Le8(offset) << 8 | bytes.Le8(offset + 1));
}

inline std::uint32_t Be32(ByteView bytes, std::size_t offset) {
    return std::uint32_t{Be16(bytes, offset)} << 16 | Be16(bytes, offset + 2);
}

}  // namespace kestrova
