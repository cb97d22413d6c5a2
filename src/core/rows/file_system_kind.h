// The file systems Kestrova reads: what a row was found on, so that it is restored by the same
// reader, and what a problem concerns.
#pragma once

#include <cstdint>

namespace kestrova {

// None: a volume no reader reads, whose rows the deep scan carved from its bytes alone.
enum class FileSystemKind : std::uint8_t { Ntfs, Fat32, Fat16, Fat12, ExFat, None };

// "NTFS", "FAT32", "FAT16", "FAT12", "exFAT" or "none".
constexpr const char* FileSystemKindName(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::Ntfs:
            return "NTFS";
        case FileSystemKind::Fat32:
            return "FAT32";
        case FileSystemKind::Fat16:
            return "FAT16";
        case FileSystemKind::Fat12:
            return "FAT12";
        case FileSystemKind::ExFat:
            return "exFAT";
        case FileSystemKind::None:
            return "none";
    }
    return "unknown";
}

}  // namespace kestrova
