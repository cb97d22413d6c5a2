// The file systems Kestrova reads: what a boot sector is classified as, what a row was found on
// (so that it is restored by the same reader), and what a problem concerns.
#pragma once

#include <cstdint>

namespace kestrova {

// One value per line of volume/file_systems.def, then None: a volume no reader reads, whose
// rows the deep scan carved from its bytes alone. A file system registered at run time
// (RegisterFileSystemSignature) takes a value past None.
enum class FileSystemKind : std::uint8_t {
#define KESTROVA_FILE_SYSTEM(kind, signature, reader) kind,
#include "volume/file_systems.def"
#undef KESTROVA_FILE_SYSTEM
    None
};

// The name its signature gives ("NTFS", "FAT32", "FAT16", "FAT12", "exFAT"), "none" for None.
const char* FileSystemKindName(FileSystemKind kind);

}  // namespace kestrova
