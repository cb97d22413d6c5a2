// A file system that exists only in the tests, registered through the table's one entry point
// (RegisterFileSystem): a signature and a reader, nothing else. What it proves is that the
// classifier, the backup copies, the lost-volume search and the commands know a file system
// only through its row.
//   sector 0   boot sector: "KTOYFS  " at 3, total sectors (32-bit) at 40, 0x55AA at 510
//   sector 1   its directory: "TOYDIR01", then 32-byte entries (name[20], first sector,
//              size, deleted flag), ended by an empty name
//   sector 2   the backup boot sector
//   sector 8 on  the files' bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "volume/file_system_kind.h"

namespace kestrova::testing {

inline constexpr FileSystemKind kToyKind = static_cast<FileSystemKind>(0x40);
inline constexpr std::uint64_t kToySector = 512;
inline constexpr std::uint64_t kToyBackupSector = 2;

struct ToyFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool deleted = true;
};

// Registers the toy file system once; later calls do nothing.
void RegisterToyFileSystem();
// How many times its reader has opened a volume so far.
std::size_t ToyOpenings();
// A toy volume of sectors sectors holding files (each in whole sectors from sector 8 on).
std::vector<std::uint8_t> MakeToyVolume(std::uint32_t sectors, const std::vector<ToyFile>& files);

}  // namespace kestrova::testing
