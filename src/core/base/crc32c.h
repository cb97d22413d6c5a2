// crc32c (Castagnoli), as ext4's metadata checksums and jbd2 chain it: no inversion before or
// after, so the checksum over two pieces is the second's with the first's as its seed.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace kestrova {

std::uint32_t Crc32c(std::uint32_t seed, ByteView bytes);

}  // namespace kestrova
