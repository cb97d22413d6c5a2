// Scans a byte buffer as a volume and restores every listed row into memory, the way a user
// would, through the same session that the window and the CLI use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrova::fuzzing {

// At most this many rows are restored per input, and each restore may write at most this
// many bytes, so that no input makes one run take long.
constexpr std::size_t kMaxRestoredRows = 16;
constexpr std::size_t kMaxRestoredBytes = 256u << 10;

// deep: the scan is the deep one, which also reads the free space for orphaned folders.
void ScanAndRestoreAll(std::vector<std::uint8_t> volumeBytes, bool deep = false);

// The FAT family's targets: the plain scan, then the deep one, each with its restores.
void ScanPlainAndDeep(const std::vector<std::uint8_t>& volumeBytes);

}  // namespace kestrova::fuzzing
